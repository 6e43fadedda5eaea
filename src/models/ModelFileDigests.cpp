#include "models/ModelFileDigests.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "models/Sha256.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {


std::optional<struct stat> regularFileStatus(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info;
}

std::int64_t nanosecondsOf(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The file's digest, or none when it could not be read whole or changed while it was read.
std::optional<std::string> digestOf(const fs::path& file, const struct stat& expected, std::stop_token stop) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> result;
    if (::fstat(fd, &info) == 0 && info.st_ino == expected.st_ino && info.st_size == expected.st_size) {
        const auto digest = Sha256::ofFile(fd, stop);
        struct stat after {};
        if (digest && ::fstat(fd, &after) == 0 && nanosecondsOf(after.st_mtim) == nanosecondsOf(info.st_mtim))
            result = digest;
    }
    ::close(fd);
    return result;
}

}  // namespace

ModelFileDigests::~ModelFileDigests() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

ModelFileDigests& ModelFileDigests::shared() {
    static ModelFileDigests digests;
    return digests;
}

ModelFileDigests::Finding ModelFileDigests::finding(const fs::path& file, std::string_view sha256) {
    const auto info = regularFileStatus(file);
    if (!info || sha256.empty()) return Finding::unknown;
    const Identity now{static_cast<std::uintmax_t>(info->st_size), nanosecondsOf(info->st_mtim),
                       static_cast<std::uint64_t>(info->st_ino), std::string(sha256)};
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(file);
    if (found != known_.end() && found->second.identity == now) return found->second.finding;
    if (queue_.size() >= queueLimit) return Finding::unknown;
    known_[file] = Known{now, Finding::unknown};
    queue_.push_back(file);
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    queued_.notify_one();
    return Finding::unknown;
}

void ModelFileDigests::onDiffers(std::function<void(const fs::path&)> handler) {
    const std::lock_guard lock(mutex_);
    onDiffers_ = std::move(handler);
}

void ModelFileDigests::run(std::stop_token stop) {
    // Reading hundreds of megabytes is background work: it yields to everything else.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    for (;;) {
        fs::path file;
        Identity identity;
        {
            std::unique_lock lock(mutex_);
            if (!queued_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            file = std::move(queue_.front());
            queue_.pop_front();
            const auto found = known_.find(file);
            if (found == known_.end()) continue;
            identity = found->second.identity;
        }
        const auto info = regularFileStatus(file);
        if (!info || static_cast<std::uintmax_t>(info->st_size) != identity.size ||
            nanosecondsOf(info->st_mtim) != identity.modifiedNanoseconds)
            continue;  // changed since it was queued: the next look queues it again
        const auto digest = digestOf(file, *info, stop);
        if (!digest) {
            const std::lock_guard lock(mutex_);
            if (const auto found = known_.find(file); found != known_.end() && found->second.identity == identity)
                known_.erase(found);  // not read whole: asked again at the next look
            continue;
        }
        const auto finding = *digest == identity.sha256 ? Finding::matches : Finding::differs;
        std::function<void(const fs::path&)> handler;
        {
            const std::lock_guard lock(mutex_);
            const auto found = known_.find(file);
            if (found == known_.end() || !(found->second.identity == identity)) continue;
            found->second.finding = finding;
            if (finding == Finding::differs) handler = onDiffers_;
        }
        if (handler) handler(file);
    }
}

}  // namespace quorlane
