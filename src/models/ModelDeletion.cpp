#include "models/ModelDeletion.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "models/ModelDiskLocator.hpp"
#include "models/ModelDownloadLedger.hpp"

namespace quorlane::ModelDeletion {

namespace fs = std::filesystem;

namespace {

bool removeModelItem(const fs::path& path) {
    std::error_code error;
    return fs::remove(path, error) && !error;
}

std::optional<std::int64_t> regularFileSize(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, error);
    if (error) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

struct PlanBuilder {
    Plan plan;
    std::set<fs::path> seen;

    void add(const fs::path& path, std::int64_t bytes) {
        if (!seen.insert(path.lexically_normal()).second) return;
        plan.files.push_back({path, bytes});
        plan.totalBytes += bytes;
    }
    void addIfRegular(const fs::path& path) {
        if (const auto bytes = regularFileSize(path)) add(path, *bytes);
    }
    // The download's own files beside `file`: ".<name>.listed", ".<name>.resume" and
    // ".<name>.….incomplete" (the partial kept for resuming, temporaries of a download that died;
    // a grounding model's ".<name>.partial.resume" as well).
    void addCompanions(const fs::path& file) {
        const std::string prefix = "." + file.filename().string() + ".";
        std::error_code error;
        fs::directory_iterator it(file.parent_path(), error);
        if (error) return;
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            const std::string name = it->path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const std::string_view rest = std::string_view(name).substr(prefix.size());
            const auto endsAs = [rest](std::string_view word) {
                return rest == word || rest.ends_with("." + std::string(word));
            };
            if (rest == "listed" || endsAs("resume") || endsAs(ModelDiskLocator::incompleteSuffix.substr(1)))
                addIfRegular(it->path());
        }
    }
};

// The folders from `folder` up to (not including) `root` that are empty now go, nearest first.
int removeEmptyFolders(fs::path folder, const fs::path& root, const ItemRemover& remove) {
    int removed = 0;
    while (ModelDownloadLedger::relativeToRoot(root, folder)) {
        std::error_code error;
        const auto status = fs::symlink_status(folder, error);
        if (error || !fs::is_directory(status) || !fs::is_empty(folder, error) || error || !remove(folder)) break;
        ++removed;
        folder = folder.parent_path();
    }
    return removed;
}

}  // namespace

Plan plan(std::string_view key, const fs::path& root, std::span<const fs::path> catalogueFiles) {
    PlanBuilder builder;
    const std::string own = ModelDiskLocator::lowercasedKey(key);
    if (own.empty()) return builder.plan;
    const auto recorded = ModelDownloadLedger::entries(root);
    std::set<fs::path> recordedPaths;
    for (const auto& entry : recorded) recordedPaths.insert((root / entry.path).lexically_normal());
    for (const auto& entry : recorded) {
        if (ModelDiskLocator::lowercasedKey(entry.key) != own) continue;
        const fs::path file = root / entry.path;
        if (ModelDownloadLedger::isUnchanged(root, entry)) builder.add(file, entry.bytes);
        builder.addCompanions(file);
    }
    for (const auto& file : catalogueFiles) {
        if (!ModelDownloadLedger::relativeToRoot(root, file)) continue;
        // A recorded path is judged by its record alone: changed since, it is the person's.
        if (!recordedPaths.contains(file.lexically_normal())) builder.addIfRegular(file);
        builder.addCompanions(file);
    }
    return builder.plan;
}

Result carryOut(const Plan& plan, const fs::path& root, const ItemRemover& remove) {
    Result result;
    const ItemRemover removeOne = remove ? remove : ItemRemover(removeModelItem);
    std::vector<fs::path> removed;
    std::set<fs::path> folders;
    for (const auto& file : plan.files) {
        // Judged again: a file replaced by a link or a folder since the plan is not removed.
        if (!regularFileSize(file.path) || !removeOne(file.path)) continue;
        result.freedBytes += file.bytes;
        removed.push_back(file.path);
        folders.insert(file.path.parent_path().lexically_normal());
    }
    ModelDownloadLedger::forget(root, removed);
    result.removedDirectories = static_cast<int>(folders.size());
    // Deepest first, so a parent emptied by its child's removal goes too.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) removeEmptyFolders(*it, root, removeOne);
    return result;
}

Result deleteModel(std::string_view key, const fs::path& root, std::span<const fs::path> catalogueFiles,
                   const ItemRemover& remove) {
    return carryOut(plan(key, root, catalogueFiles), root, remove);
}

}  // namespace quorlane::ModelDeletion
