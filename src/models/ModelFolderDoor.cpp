/*
 * Decides from lstat and our records whether a model file may be removed, and removes it.
 * removeIfOurs asks isProvedOurs, which asks linkedFolder before it consults the records, so a
 * linked folder below the root refuses the file whatever they say. Nothing is cached between
 * calls.
 */
#include "models/ModelFolderDoor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "models/HubFileRecord.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/ModelFileFacts.hpp"
#include "models/ModelFileStanding.hpp"

namespace quorlane::ModelFolderDoor {

namespace fs = std::filesystem;

std::optional<fs::path> linkedFolder(const fs::path& root, const fs::path& file) {
    const auto relative = ModelDownloadLedger::relativeToRoot(root, file);
    if (!relative) return std::nullopt;
    fs::path folder = root;
    auto part = relative->begin();
    // Stops before the last part, the file itself: for a/b/c.bin only root/a and root/a/b are
    // tested.
    for (auto last = std::prev(relative->end()); part != last; ++part) {
        folder /= *part;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;  // not there yet: nothing to enter
        if (S_ISLNK(info.st_mode)) return folder;
    }
    return std::nullopt;
}

bool isProvedOurs(const fs::path& root, const fs::path& file) {
    if (ModelDownloadLedger::relativeToRoot(root, file) && linkedFolder(root, file)) return false;
    // A link at the file's path leads to the person's copy: never ours to replace or remove.
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ModelFileStanding::isOurs(ModelFileFacts::recordsOf(root, file));
}

bool removeIfOurs(const fs::path& root, const fs::path& file) {
    struct stat info {};
    // Only ENOENT counts as nothing there; another lstat failure goes on to isProvedOurs, which
    // refuses.
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT && !linkedFolder(root, file)) {
        ::unlink(HubFileRecord::recordPath(file).c_str());
        return true;
    }
    if (!isProvedOurs(root, file)) return false;
    HubFileRecord::remove(file);
    // An entry left behind would still describe this path, and isOurs would then claim a file the
    // person puts there later.
    if (ModelDownloadLedger::relativeToRoot(root, file)) {
        const fs::path gone[] = {file};
        ModelDownloadLedger::forget(root, gone);
    }
    return true;
}

}  // namespace quorlane::ModelFolderDoor
