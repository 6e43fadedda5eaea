#include "models/ModelFolderDoor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "models/HubFileRecord.hpp"
#include "models/ModelDownloadLedger.hpp"

namespace quorlane::ModelFolderDoor {

namespace fs = std::filesystem;

namespace {

std::int64_t modifiedNanosecondsAt(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

std::optional<fs::path> linkedFolder(const fs::path& root, const fs::path& file) {
    const auto relative = ModelDownloadLedger::relativeToRoot(root, file);
    if (!relative) return std::nullopt;
    fs::path folder = root;
    auto part = relative->begin();
    for (auto last = std::prev(relative->end()); part != last; ++part) {
        folder /= *part;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;  // not there yet: nothing to enter
        if (S_ISLNK(info.st_mode)) return folder;
    }
    return std::nullopt;
}

bool isProvedOurs(const fs::path& root, const fs::path& file) {
    if (const auto relative = ModelDownloadLedger::relativeToRoot(root, file)) {
        if (linkedFolder(root, file)) return false;
        const auto reading = ModelDownloadLedger::read(root);
        if (reading.unreadable) return false;
        return std::ranges::any_of(reading.entries, [&](const ModelDownloadLedger::Entry& entry) {
            return entry.path.lexically_normal() == *relative && ModelDownloadLedger::isUnchanged(root, entry);
        });
    }
    struct stat info {};
    const auto listed = HubFileRecord::read(file);
    return listed && listed->modifiedNanoseconds != 0 && ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::int64_t>(info.st_size) == listed->bytes &&
           modifiedNanosecondsAt(info) == listed->modifiedNanoseconds;
}

bool removeIfOurs(const fs::path& root, const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT && !linkedFolder(root, file)) {
        ::unlink(HubFileRecord::recordPath(file).c_str());
        return true;
    }
    if (!isProvedOurs(root, file)) return false;
    HubFileRecord::remove(file);
    if (ModelDownloadLedger::relativeToRoot(root, file)) {
        const fs::path gone[] = {file};
        ModelDownloadLedger::forget(root, gone);
    }
    return true;
}

}  // namespace quorlane::ModelFolderDoor
