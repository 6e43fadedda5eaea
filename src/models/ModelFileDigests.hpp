#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>

namespace quorlane {

// Whether a model file still has the SHA-256 the Hub vouched for when it was downloaded. A file
// damaged on disk without a change of size looks whole to every size check; its digest is read
// again once per launch and once after each change of the file (its size, modification time or
// inode), on a thread of its own, one file at a time, never in the caller's path: the first look
// answers `unknown` and queues the check. The process-wide instance is `shared()`.
class ModelFileDigests {
public:
    enum class Finding { unknown, matches, differs };

    ModelFileDigests() = default;
    ~ModelFileDigests();
    ModelFileDigests(const ModelFileDigests&) = delete;
    ModelFileDigests& operator=(const ModelFileDigests&) = delete;

    static ModelFileDigests& shared();

    // What is known of `file` as it is now against `sha256` (lower-case hex); when nothing is,
    // its check is queued. A file that cannot be looked at is `unknown` and is not queued.
    Finding finding(const std::filesystem::path& file, std::string_view sha256);

    // Called on the checking thread with each file found to differ.
    void onDiffers(std::function<void(const std::filesystem::path&)> handler);

private:
    struct Identity {
        std::uintmax_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::uint64_t inode = 0;
        std::string sha256;
        bool operator==(const Identity&) const = default;
    };
    struct Known {
        Identity identity;
        Finding finding = Finding::unknown;
    };
    // At most this many files wait for their check; a look at one more queues it later.
    static constexpr std::size_t queueLimit = 16;

    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::map<std::filesystem::path, Known> known_;
    std::deque<std::filesystem::path> queue_;
    std::function<void(const std::filesystem::path&)> onDiffers_;
    std::jthread worker_;
};

}  // namespace quorlane
