#include "models/ModelDeletion.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "models/ModelDiskLocator.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/NoFollowPath.hpp"

namespace quorlane::ModelDeletion {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view resumeWord = "resume";

// `name` without its last ".word", when it ends so.
std::optional<std::string> withoutLastWord(const std::string& name, std::string_view word) {
    const std::string suffix = "." + std::string(word);
    if (!name.ends_with(suffix)) return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

// The partial a download keeps for resuming beside its validator: ".<name>.resume" goes with
// ".<name>.incomplete". Other names have none.
std::optional<std::string> partialOfValidator(const std::string& name) {
    auto stem = withoutLastWord(name, resumeWord);
    if (!stem) return std::nullopt;
    return *stem + std::string(ModelDiskLocator::incompleteSuffix);
}

bool isPartial(const std::string& name) { return name.ends_with(ModelDiskLocator::incompleteSuffix); }

// Whether a running download (of this process or another) holds the file `name` in `folder`:
// its writer keeps it locked from the first byte to its rename.
bool heldByADownload(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Whether `name` in `folder` belongs to a download that runs now: a partial it holds, or the
// validator of one.
bool partOfARunningDownload(int folder, const std::string& name) {
    if (isPartial(name)) return heldByADownload(folder, name);
    if (const auto partial = partialOfValidator(name)) return heldByADownload(folder, *partial);
    return false;
}

// A regular file at `relative` below `root`, reached with no link followed: its size.
std::optional<std::int64_t> regularFileSize(const fs::path& root, const fs::path& relative) {
    const auto info = NoFollowPath::status(root, relative);
    if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info->st_size);
}

struct PlanBuilder {
    const fs::path& root;
    Plan plan;
    std::set<fs::path> seen;

    void add(const fs::path& path, std::int64_t bytes, bool recorded = true) {
        if (!seen.insert(path.lexically_normal()).second) return;
        plan.files.push_back({path, bytes, recorded});
        plan.totalBytes += bytes;
    }
    void addIfRegular(const fs::path& relative, bool recorded = true) {
        if (const auto bytes = regularFileSize(root, relative)) add(root / relative, *bytes, recorded);
    }
    // The download's own files beside `file`: ".<name>.listed" (unless `withRecord` is false),
    // ".<name>.resume" and ".<name>.….incomplete" (the partial kept for resuming, temporaries of a
    // download that died; a grounding model's ".<name>.partial.resume" as well). What a running
    // download holds, here or in another instance, is its own and stays.
    void addCompanions(const fs::path& relative, bool withRecord = true) {
        const auto parent = NoFollowPath::openParent(root, relative);
        if (!parent) return;
        const std::string prefix = "." + parent->name + ".";
        const int listing = ::dup(parent->folder.get());
        if (listing < 0) return;
        DIR* folder = ::fdopendir(listing);
        if (folder == nullptr) {
            ::close(listing);
            return;
        }
        std::vector<std::string> names;
        while (const dirent* item = ::readdir(folder)) names.emplace_back(item->d_name);
        ::closedir(folder);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (!name.starts_with(prefix)) continue;
            const std::string_view rest = std::string_view(name).substr(prefix.size());
            const auto endsAs = [rest](std::string_view word) {
                return rest == word || rest.ends_with("." + std::string(word));
            };
            const bool record = rest == "listed";
            if (!(record && withRecord) && !endsAs(resumeWord) && !endsAs(ModelDiskLocator::incompleteSuffix.substr(1)))
                continue;
            if (partOfARunningDownload(parent->folder.get(), name)) continue;
            addIfRegular(relative.parent_path() / name);
        }
    }
};

// Removes the file (or, with `folder`, the empty folder) at `relative` below `root`, reached with
// no link followed and still what it was judged to be.
bool removeItem(const fs::path& root, const fs::path& relative, bool folder, const ItemRemover& remove) {
    const auto parent = NoFollowPath::openParent(root, relative);
    if (!parent) return false;
    struct stat info {};
    if (::fstatat(parent->folder.get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    if (remove) {
        std::error_code error;
        if (folder && (!fs::is_empty(root / relative, error) || error)) return false;
        return remove(root / relative);
    }
    if (folder) return ::unlinkat(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR) == 0;
    // A download's partial goes under its lock, so that no download takes it up meanwhile; one
    // that a download holds stays.
    const std::string& name = parent->name;
    std::optional<std::string> lockName;
    if (isPartial(name)) lockName = name;
    else lockName = partialOfValidator(name);
    FileDescriptor held;
    if (lockName) {
        held = FileDescriptor(::openat(parent->folder.get(), lockName->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return false;
    }
    return ::unlinkat(parent->folder.get(), name.c_str(), 0) == 0;
}

// The folders from `folder` up to (not including) `root` that are empty now go, nearest first.
int removeEmptyFolders(fs::path folder, const fs::path& root, const ItemRemover& remove) {
    int removed = 0;
    while (const auto relative = ModelDownloadLedger::relativeToRoot(root, folder)) {
        if (!removeItem(root, *relative, true, remove)) break;
        ++removed;
        folder = folder.parent_path();
    }
    return removed;
}

}  // namespace

Plan plan(std::string_view key, const fs::path& root, std::span<const fs::path> catalogueFiles) {
    PlanBuilder builder{root, {}, {}};
    const std::string own = ModelDiskLocator::lowercasedKey(key);
    if (own.empty()) return builder.plan;
    const auto reading = ModelDownloadLedger::read(root);
    builder.plan.recordUnreadable = reading.unreadable;
    std::set<fs::path> recordedPaths;
    for (const auto& entry : reading.entries) recordedPaths.insert((root / entry.path).lexically_normal());
    for (const auto& entry : reading.entries) {
        if (ModelDiskLocator::lowercasedKey(entry.key) != own) continue;
        const fs::path relative = entry.path.lexically_normal();
        if (ModelDownloadLedger::isUnchanged(root, entry)) builder.add(root / relative, entry.bytes);
        builder.addCompanions(relative);
    }
    for (const auto& file : catalogueFiles) {
        const auto relative = ModelDownloadLedger::relativeToRoot(root, file);
        if (!relative) continue;
        // A recorded path is judged by its record alone: changed since, it is the person's. A
        // record that does not read proves nothing: the file there, and its Hub record, stay.
        if (reading.unreadable) {
            builder.addCompanions(*relative, false);
            continue;
        }
        if (!recordedPaths.contains(file.lexically_normal())) builder.addIfRegular(*relative, false);
        builder.addCompanions(*relative);
    }
    return builder.plan;
}

Result carryOut(const Plan& plan, const fs::path& root, const ItemRemover& remove) {
    Result result;
    std::vector<fs::path> removed;
    std::set<fs::path> folders;
    for (const auto& file : plan.files) {
        // Judged again: a file replaced by a link or a folder since the plan, or reached through a
        // link now, is not removed.
        const auto relative = ModelDownloadLedger::relativeToRoot(root, file.path);
        if (!relative || !removeItem(root, *relative, false, remove)) continue;
        result.freedBytes += file.bytes;
        removed.push_back(file.path);
        folders.insert(file.path.parent_path().lexically_normal());
    }
    ModelDownloadLedger::forget(root, removed);
    result.removedDirectories = static_cast<int>(folders.size());
    // Deepest first, so a parent emptied by its child's removal goes too.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) removeEmptyFolders(*it, root, remove);
    return result;
}

Result deleteModel(std::string_view key, const fs::path& root, std::span<const fs::path> catalogueFiles,
                   const ItemRemover& remove) {
    return carryOut(plan(key, root, catalogueFiles), root, remove);
}

}  // namespace quorlane::ModelDeletion
