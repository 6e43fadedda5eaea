#include "models/ModelFileRecheck.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/FileDescriptor.hpp"
#include "base/Log.hpp"
#include "base/ModelFileIdentity.hpp"
#include "base/ThreadName.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelFileDigests.hpp"
#include "models/ModelFileFacts.hpp"
#include "models/ModelFolderDoor.hpp"
#include "models/Sha256.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

// The idle I/O class: the disk serves this thread only when nothing else asks for it.
void recheckAtIdlePriority() {
    idleCurrentThreadPriority();
    constexpr int ioprioWhoProcess = 1;
    constexpr int ioprioClassIdle = 3;
    constexpr int ioprioClassShift = 13;
    (void)::syscall(SYS_ioprio_set, ioprioWhoProcess, static_cast<int>(::gettid()), ioprioClassIdle << ioprioClassShift);
}

}  // namespace

std::vector<fs::path> ModelFileRecheck::changedSinceChecked(const fs::path& root) {
    std::vector<fs::path> changed;
    for (const auto& key : ModelDownloadLocations::catalogueKeys())
        for (auto& file : ModelDownloadLocations::catalogueFiles(key, root)) {
            // Every file whose bytes are not proved as it is now: changed since its check, never
            // checked, with only the download record left to vouch, or with no record of ours at
            // all and not yet hashed as it is.
            if (!ModelFileFacts::isUnproved(root, file)) continue;
            if (!ModelFileFacts::vouched(root, file)) {
                const auto now = ModelFileIdentity::at(file);
                if (!now || ModelFileDigests::shared().hashedAs(file, *now)) continue;
            }
            changed.push_back(std::move(file));
        }
    return changed;
}

namespace {

// A file no record of ours vouches for has nothing to be held to until the Hub's listing is
// asked, which no launch does: its bytes are hashed now, so that the listing alone proves it when
// a take or the prewarm wants it. It stays unproved ("checking…") until then.
void hashAhead(const fs::path& file, std::stop_token stop) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat before {};
    if (!fd || ::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return;
    const auto identity = ModelFileIdentity::of(before);
    if (ModelFileDigests::shared().hashedAs(file, identity)) return;
    auto digest = Sha256::ofFile(fd.get(), stop);
    if (!digest || ModelFileIdentity::at(file) != identity) return;
    ModelFileDigests::shared().noteHashed(file, identity, std::move(*digest));
}

}  // namespace

void ModelFileRecheck::prove(const fs::path& root, const fs::path& file, std::stop_token stop) {
    const auto vouched = ModelFileFacts::vouched(root, file);
    if (!vouched) return hashAhead(file, stop);
    const auto& listed = vouched->listed;
    // Through a link to the person's own copy too: the engines read it so.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return;
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return;
    // Proved meanwhile (the prewarm's or a take's load hashed it as it read it): not read again.
    const auto known = ModelFileDigests::shared().finding(file, listed.sha256);
    if (known == ModelFileDigests::Finding::matches || known == ModelFileDigests::Finding::differs) return;
    const auto digest = Sha256::ofFile(fd.get(), stop);
    if (!digest) return;
    // Noted only for the file as it was read: one that changed meanwhile is proved at its load.
    const auto identity = ModelFileIdentity::of(before);
    if (ModelFileIdentity::at(file) != identity) return;
    const bool matches = *digest == listed.sha256;
    ModelFileDigests::shared().note(file, identity, listed.sha256, matches);
    if (ModelFolderDoor::linkedFolder(root, file)) return;
    if (!vouched->fromDownloadRecord) {
        (void)HubFileRecord::noteChecked(file, identity, matches);
        return;
    }
    // Its record beside it was lost: written again from the download record's entry, with the proof.
    auto record = listed;
    record.checked = HubFileRecord::Listed::Check{identity, matches};
    (void)HubFileRecord::write(file, record);
}

// Told by the thread once its work and what it held are gone.
struct ModelFileRecheck::Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

ModelFileRecheck::ModelFileRecheck(fs::path root, std::function<void()> onDone, std::function<void()> onSettled)
    : ending_(std::make_shared<Ending>()) {
    auto work = [root = std::move(root), onDone = std::move(onDone), onSettled = std::move(onSettled),
                 // Taken here, on the caller's thread, so that no look made after construction
                 // finds such a file sound before the thread has listed it.
                 underWay = std::make_unique<ModelFileDigests::RecheckUnderWay>(ModelFileDigests::shared())](
                    std::stop_token stop) mutable {
          setCurrentThreadName("q.model-recheck");
          recheckAtIdlePriority();
          const auto changed = changedSinceChecked(root);
          for (const auto& file : changed) {
              if (stop.stop_requested()) break;
              prove(root, file, stop);
              if (onSettled && !stop.stop_requested()) onSettled();
          }
          underWay.reset();
          if (stop.stop_requested()) return;
          // A file it could not prove (changed while it was read) is no longer being checked.
          if (onSettled && !changed.empty()) onSettled();
          if (onDone) onDone();
    };
    // Detached: a folder that stops answering holds this thread in the kernel, never the owner.
    std::thread([work = std::make_optional(std::move(work)), stop = stop_.get_token(), ending = ending_]() mutable {
        (*work)(stop);
        work.reset();
        {
            std::lock_guard lock(ending->mutex);
            ending->done = true;
        }
        ending->ended.notify_all();
    }).detach();
}

ModelFileRecheck::~ModelFileRecheck() {
    stop_.request_stop();
    std::unique_lock lock(ending_->mutex);
    if (!ending_->ended.wait_for(lock, stopLimit, [this] { return ending_->done; }))
        Log::app().warn("the model recheck is still reading after {} ms; left to end on its own", stopLimit.count());
}

}  // namespace quorlane
