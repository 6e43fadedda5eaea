#include "models/ModelDeletion.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "models/HubFileRecord.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelFileFacts.hpp"
#include "models/ModelFileStanding.hpp"
#include "models/NoFollowPath.hpp"
#include "models/Sha256.hpp"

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

    void add(const fs::path& path, std::int64_t bytes) {
        if (!seen.insert(path.lexically_normal()).second) return;
        const auto relative = ModelDownloadLedger::relativeToRoot(root, path);
        const auto info = relative ? NoFollowPath::status(root, *relative) : std::nullopt;
        const bool linkedElsewhere = info && info->st_nlink > 1;
        plan.files.push_back({path, bytes, linkedElsewhere});
        if (!linkedElsewhere) plan.totalBytes += bytes;
    }
    void addIfRegular(const fs::path& relative) {
        if (const auto bytes = regularFileSize(root, relative)) add(root / relative, *bytes);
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

// A removal that found the item no longer what it was judged to be (replaced by a link or a
// folder since the plan, or reached through a link now).
constexpr int changedSincePlanned = -1;

// Removes the file (or, with `folder`, the empty folder) at `relative` below `root`, reached with
// no link followed and still what it was judged to be: 0 when it went, else the system's error
// number (`changedSincePlanned` when it is not what it was judged to be). `linkedElsewhere` tells
// whether another name keeps the file's bytes.
int removeItem(const fs::path& root, const fs::path& relative, bool folder, const ItemRemover& remove,
               bool* linkedElsewhere = nullptr) {
    errno = 0;
    const auto parent = NoFollowPath::openParent(root, relative);
    if (!parent) {
        const int error = errno;
        return error == ENOENT || error == EACCES ? error : changedSincePlanned;
    }
    struct stat info {};
    if (::fstatat(parent->folder.get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return changedSincePlanned;
    if (linkedElsewhere != nullptr) *linkedElsewhere = !folder && info.st_nlink > 1;
    if (remove) {
        std::error_code error;
        if (folder && (!fs::is_empty(root / relative, error) || error)) return ENOTEMPTY;
        return remove(root / relative) ? 0 : EIO;
    }
    if (folder) return ::unlinkat(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    // A download's partial goes under its lock, so that no download takes it up meanwhile; one
    // that a download holds stays.
    const std::string& name = parent->name;
    std::optional<std::string> lockName;
    if (isPartial(name)) lockName = name;
    else lockName = partialOfValidator(name);
    FileDescriptor held;
    if (lockName) {
        held = FileDescriptor(::openat(parent->folder.get(), lockName->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return EBUSY;
    }
    return ::unlinkat(parent->folder.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

// Whether the folder holding `relative` below `root` can have entries removed; the system's
// reason ("Read-only file system", "Permission denied") when it cannot.
std::optional<std::string> unwritableFolder(const fs::path& root, const fs::path& relative) {
    const auto parent = NoFollowPath::openParent(root, relative);
    if (!parent) return std::nullopt;
    if (::faccessat(parent->folder.get(), ".", W_OK, 0) == 0) return std::nullopt;
    return std::string(std::strerror(errno));
}

// The folders from `folder` up to (not including) `root` that are empty now go, nearest first.
int removeEmptyFolders(fs::path folder, const fs::path& root, const ItemRemover& remove) {
    int removed = 0;
    while (const auto relative = ModelDownloadLedger::relativeToRoot(root, folder)) {
        if (removeItem(root, *relative, true, remove) != 0) break;
        ++removed;
        folder = folder.parent_path();
    }
    return removed;
}

}  // namespace

Plan plan(std::string_view key, const fs::path& root, std::span<const fs::path> catalogueFiles, const BytesProof& prove) {
    PlanBuilder builder{root, {}, {}};
    const std::string own = ModelDiskLocator::lowercasedKey(key);
    if (own.empty()) return builder.plan;
    auto reading = ModelDownloadLedger::read(root);
    if (reading.unreadable && prove) {
        // What the record said is lost; what the bytes prove is not: a file at the model's path
        // whose SHA-256 is the one its Hub record keeps is the Hub's file, the download.
        // Every model's files, so that the fresh record speaks for all of them.
        std::vector<std::pair<std::string, fs::path>> candidates;
        for (const auto& file : catalogueFiles) candidates.emplace_back(own, file);
        for (const auto& other : ModelDownloadLocations::catalogueKeys())
            if (other != own)
                for (auto& file : ModelDownloadLocations::catalogueFiles(other, root)) candidates.emplace_back(other, std::move(file));
        std::vector<ModelDownloadLedger::Entry> proved;
        for (const auto& [owner, file] : candidates) {
            const auto relative = ModelDownloadLedger::relativeToRoot(root, file);
            const auto listed = HubFileRecord::read(file);
            if (!relative || !listed || !Sha256::isHexDigest(listed->sha256) || !prove(*relative, listed->sha256)) continue;
            if (auto entry = ModelDownloadLedger::entryOf(root, owner, file, listed->sha256)) proved.push_back(std::move(*entry));
        }
        if (auto aside = ModelDownloadLedger::mend(root, proved)) {
            builder.plan.recordSetAside = std::move(*aside);
            reading = ModelDownloadLedger::read(root);
        }
    }
    builder.plan.recordUnreadable = reading.unreadable;
    std::set<fs::path> recordedPaths;
    for (const auto& entry : reading.entries) recordedPaths.insert((root / entry.path).lexically_normal());
    for (const auto& entry : reading.entries) {
        if (ModelDiskLocator::lowercasedKey(entry.key) != own) continue;
        const fs::path relative = entry.path.lexically_normal();
        // The record describes it: ours whatever happened to its size or times since, as a
        // download would replace it.
        if (ModelDownloadLedger::isUnchanged(root, entry)) builder.add(root / relative, entry.bytes);
        else builder.addIfRegular(relative);
        builder.addCompanions(relative);
    }
    for (const auto& file : catalogueFiles) {
        const auto relative = ModelDownloadLedger::relativeToRoot(root, file);
        if (!relative || recordedPaths.contains(file.lexically_normal())) continue;
        // No download record lists it: ours only by the Hub record beside it; else no record of
        // ours knows it and it is the person's, kept with its Hub record's absence.
        const bool ours = ModelFileStanding::isOurs(ModelFileFacts::recordsOf(root, file));
        if (ours) {
            builder.addIfRegular(*relative);
        } else if (const auto bytes = regularFileSize(root, *relative)) {
            const auto why = reading.unreadable || reading.rebuilt ? KeptFile::Why::recordUnreadable : KeptFile::Why::persons;
            builder.plan.kept.push_back({file, *bytes, why, {}});
        }
        builder.addCompanions(*relative, ours);
    }
    // What a folder that cannot be written holds stays, whatever the dialog would promise.
    auto& planned = builder.plan.files;
    for (auto it = planned.begin(); it != planned.end();) {
        const auto relative = ModelDownloadLedger::relativeToRoot(root, it->path);
        const auto refusal = relative ? unwritableFolder(root, *relative) : std::nullopt;
        if (!refusal) {
            ++it;
            continue;
        }
        builder.plan.kept.push_back({it->path, it->bytes, KeptFile::Why::notWritable, *refusal});
        if (!it->linkedElsewhere) builder.plan.totalBytes -= it->bytes;
        it = planned.erase(it);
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
        if (!relative) continue;
        bool linkedElsewhere = false;
        const int error = removeItem(root, *relative, false, remove, &linkedElsewhere);
        if (error == ENOENT) continue;  // gone already: nothing to say
        if (error != 0) {
            const std::string reason =
                error == changedSincePlanned ? "it changed since" : error == EBUSY ? "a download holds it" : std::strerror(error);
            result.failed.push_back({file.path, file.bytes, KeptFile::Why::notRemoved, reason});
            continue;
        }
        // Another name keeps the bytes: the disk has no more room than before.
        if (linkedElsewhere) ++result.stillLinked;
        else result.freedBytes += file.bytes;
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
                   const ItemRemover& remove, const BytesProof& prove) {
    return carryOut(plan(key, root, catalogueFiles, prove), root, remove);
}

}  // namespace quorlane::ModelDeletion
