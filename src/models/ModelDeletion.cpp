#include "models/ModelDeletion.hpp"

#include <system_error>
#include <vector>

#include "models/HubFileRecord.hpp"
#include "models/ModelDiskLocator.hpp"

namespace quorlane::ModelDeletion {

namespace fs = std::filesystem;

namespace {

bool removeItem(const fs::path& path) {
    std::error_code error;
    return fs::remove(path, error) && !error;
}

bool isHubCacheFolder(const fs::path& folder) { return folder.filename().native().starts_with("models--"); }

struct Removal {
    std::int64_t bytes = 0;
    bool removedAny = false;
};

// Post-order over one tree without following links: what is ours goes, then each folder that
// is left empty. Answers whether `folder` itself is now empty (and so may go too).
bool clearFolder(const fs::path& folder, bool everything, const ItemRemover& remove, std::stop_token stop,
                 std::int64_t& budget, Removal& removal) {
    struct Item {
        fs::path path;
        fs::file_status status;
        bool ours = false;
        std::int64_t size = 0;
    };
    // Judged before anything goes: a model file is known by the record beside it.
    std::vector<Item> items;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return false;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error || stop.stop_requested() || --budget < 0) return false;
        Item item{it->path(), it->symlink_status(error)};
        if (error) return false;
        if (fs::is_regular_file(item.status)) {
            item.ours = everything || isDownloadedFile(item.path);
            const auto size = it->file_size(error);
            item.size = error ? 0 : static_cast<std::int64_t>(size);
            error.clear();
        } else {
            item.ours = everything && fs::is_symlink(item.status);
        }
        items.push_back(std::move(item));
    }
    if (error) return false;
    bool empty = true;
    for (const auto& item : items) {
        if (fs::is_directory(item.status)) {
            if (clearFolder(item.path, everything, remove, stop, budget, removal) && remove(item.path)) {
                removal.removedAny = true;
                continue;
            }
            empty = false;
            continue;
        }
        if (!item.ours || !remove(item.path)) {
            empty = false;
            continue;
        }
        removal.bytes += item.size;
        removal.removedAny = true;
    }
    return empty;
}

}  // namespace

bool isDownloadedFile(const fs::path& file) {
    const std::string name = file.filename().string();
    if (name.ends_with(ModelDiskLocator::incompleteSuffix)) return true;
    if (name.starts_with('.') && name.ends_with(".listed")) return true;
    if (name.ends_with(".gguf") || (name.starts_with("ggml-") && name.ends_with(".bin"))) return true;
    std::error_code error;
    return fs::is_regular_file(HubFileRecord::recordPath(file), error);
}

Result deleteModel(std::string_view key, const fs::path& root, std::span<const std::string> otherModelKeys,
                   std::stop_token stop, const ItemRemover& remove) {
    Result result;
    const std::string own = ModelDiskLocator::lowercasedKey(key);
    std::vector<std::string> longer;
    for (const auto& other : otherModelKeys) {
        std::string lowered = ModelDiskLocator::lowercasedKey(other);
        if (lowered.size() > own.size()) longer.push_back(std::move(lowered));
    }
    const ItemRemover removeOne = remove ? remove : ItemRemover(removeItem);
    for (const auto& folder : ModelDiskLocator::matchingDirectories(key, root, stop)) {
        const std::string name = ModelDiskLocator::lowercasedName(folder.filename().native());
        bool ownedByOther = false;
        for (const auto& other : longer) ownedByOther = ownedByOther || ModelDiskLocator::nameContainsKey(name, other);
        if (ownedByOther) continue;
        std::int64_t budget = ModelDiskLocator::maximumItemsPerTree;
        Removal removal;
        if (clearFolder(folder, isHubCacheFolder(folder), removeOne, stop, budget, removal) && removeOne(folder))
            removal.removedAny = true;
        if (!removal.removedAny) continue;
        result.freedBytes += removal.bytes;
        result.removedDirectories += 1;
    }
    return result;
}

}  // namespace quorlane::ModelDeletion
