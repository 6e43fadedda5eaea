#include "models/ModelDeletion.hpp"

#include <vector>

#include "models/ModelDiskLocator.hpp"

namespace quorlane::ModelDeletion {

namespace fs = std::filesystem;

namespace {

bool removeTree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    return !error;
}

}  // namespace

Result deleteModel(std::string_view key, const fs::path& root, std::span<const std::string> otherModelKeys,
                   std::stop_token stop, const DirectoryRemover& remove) {
    Result result;
    const std::string own = ModelDiskLocator::lowercasedKey(key);
    std::vector<std::string> longer;
    for (const auto& other : otherModelKeys) {
        std::string lowered = ModelDiskLocator::lowercasedKey(other);
        if (lowered.size() > own.size()) longer.push_back(std::move(lowered));
    }
    for (const auto& folder : ModelDiskLocator::matchingDirectories(key, root, stop)) {
        const std::string name = ModelDiskLocator::lowercasedName(folder.filename().native());
        bool ownedByOther = false;
        for (const auto& other : longer) ownedByOther = ownedByOther || ModelDiskLocator::nameContainsKey(name, other);
        if (ownedByOther) continue;
        const std::int64_t size = ModelDiskLocator::directorySize(folder, stop);
        if (!(remove ? remove(folder) : removeTree(folder))) continue;
        result.freedBytes += size;
        result.removedDirectories += 1;
    }
    return result;
}

}  // namespace quorlane::ModelDeletion
