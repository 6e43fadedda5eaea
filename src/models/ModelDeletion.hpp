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

// Removes what our downloads put in a model's directories, and nothing a person put there.
namespace ModelDeletion {

struct Result {
    std::int64_t freedBytes = 0;              // bytes of the files removed
    int removedDirectories = 0;               // matching directories something was removed from
    std::optional<std::string> blockedReason;  // why a caller refused to delete; never set here

    bool operator==(const Result&) const = default;
};

// Removes one file or one empty directory; answers whether it is gone.
using ItemRemover = std::function<bool(const std::filesystem::path&)>;

// Whether a regular file below a model's directory is one a download of ours made: a model file
// with the Hub's record beside it, the record itself, an unfinished download (".incomplete"), or
// a weights file of the formats the runtimes fetch ("*.gguf", "ggml-*.bin", kept from before
// records were written). A model-hub cache folder ("models--<org>--<name>") is the hub client's
// as a whole.
bool isDownloadedFile(const std::filesystem::path& file);

// In each directory below `root` that matches `key` (see ModelDiskLocator), removes the files
// `isDownloadedFile` owns and then the folders this leaves empty; anything else (a person's notes,
// a folder standing where a model file goes, a link) stays, and so do the folders holding it.
// A file whose removal fails is skipped and not counted. A matching directory whose name also
// holds a longer key from `otherModelKeys` (the disk keys of the other catalogue entries and
// custom models) belongs to that other model and is left alone. An empty key removes nothing.
Result deleteModel(std::string_view key, const std::filesystem::path& root,
                   std::span<const std::string> otherModelKeys = {}, std::stop_token stop = {},
                   const ItemRemover& remove = {});

}  // namespace ModelDeletion

}  // namespace quorlane
