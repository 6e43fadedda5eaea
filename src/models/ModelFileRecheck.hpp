#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace quorlane {

// Proves again the model files whose identity changed since their Hub record noted what their
// bytes were (bytes changed with the program stopped and the time put back, say): such a file is
// never taken for sound on an old proof. Only those files are read, on a thread of its own at the
// lowest CPU and I/O priority, so that a launch over unchanged models reads none of their bytes.
// What is found is noted as a load's read notes it (`ModelFileDigests`, the Hub record), so a
// file whose bytes differ is shown damaged as soon as it is known. Until its proof ends, such a
// file's finding is `checking` (`ModelFileDigests::RecheckUnderWay`), never sound. A file at a
// model's path that no record of ours knows is hashed too, with no network asked: its SHA-256 waits
// for the Hub's listing (`ModelFileDigests::hashedAs`), asked once a take or the prewarm wants it.
class ModelFileRecheck {
public:
    // The catalogue's files below `root` whose bytes are not proved as the file is now: vouched
    // for by our records and of the recorded size, but changed since their check, never checked,
    // or with only the download record left to vouch for them (a file of another size is judged
    // by its size); or vouched for by no record of ours and not yet hashed as it is now (it is
    // hashed, and proved against the Hub's listing by the take or the prewarm that wants it).
    static std::vector<std::filesystem::path> changedSinceChecked(const std::filesystem::path& root);

    // Starts proving, on that thread, the files below `root` that `changedSinceChecked` finds;
    // `onDone` (may be empty) is called there once all are proved, and `onSettled` (may be empty)
    // after each file's proof ends and once more when the recheck ends, however it ends (the files
    // it could not prove are then `unknown` again): each time a look may find otherwise. Their
    // findings count as `checking` from this constructor on. Destroying it stops the work and
    // waits for the read under way (one block) up to `stopLimit`: a read the models folder does
    // not answer is left to end on its own, its thread never joined.
    explicit ModelFileRecheck(std::filesystem::path root, std::function<void()> onDone = {},
                              std::function<void()> onSettled = {});
    ModelFileRecheck(const ModelFileRecheck&) = delete;
    ModelFileRecheck& operator=(const ModelFileRecheck&) = delete;
    ~ModelFileRecheck();

    static constexpr std::chrono::milliseconds stopLimit{1500};

    // Asks the work to stop without waiting for it (at quit, so that the wait at destruction is
    // short).
    void requestStop() { stop_.request_stop(); }

    // Proves one file now, on the calling thread.
    static void prove(const std::filesystem::path& root, const std::filesystem::path& file, std::stop_token stop);

    struct Ending;

private:
    std::stop_source stop_;
    std::shared_ptr<Ending> ending_;
};

}  // namespace quorlane
