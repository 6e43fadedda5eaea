#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace quorlane {

// Removes a model's directories from the models folder.
namespace ModelDeletion {

struct Result {
    std::int64_t freedBytes = 0;              // bytes of the directories removed
    int removedDirectories = 0;
    std::optional<std::string> blockedReason;  // why a caller refused to delete; never set here

    bool operator==(const Result&) const = default;
};

// Removes one directory tree; answers whether it is gone.
using DirectoryRemover = std::function<bool(const std::filesystem::path&)>;

// Removes the directories below `root` that match `key` (see ModelDiskLocator), each measured
// before it goes; a removal that fails is skipped and not counted. A matching directory whose name
// also holds a longer key from `otherModelKeys` (the disk keys of the other catalogue entries and
// custom models) belongs to that other model and is left alone. An empty key removes nothing.
Result deleteModel(std::string_view key, const std::filesystem::path& root,
                   std::span<const std::string> otherModelKeys = {}, std::stop_token stop = {},
                   const DirectoryRemover& remove = {});

}  // namespace ModelDeletion

}  // namespace quorlane
