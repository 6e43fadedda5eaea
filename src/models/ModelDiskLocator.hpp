#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "models/ModelDiskLocating.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// Finds a model's files by its disk key: every directory below the models folder whose name
// contains the key (without regard to case) holds part of that model, whoever created it.
//
// Walks never enter a linked folder (a link to a folder is neither matched nor entered), so no
// tree outside the models folder is walked. A link to a file inside a model's folder is how a
// person points the model at their own copy: the engines read it through the link, and so its
// bytes count for the model (apart, as linked bytes). Walks are bounded by the caps below and by
// the stop token; a cut-short walk answers what it gathered.
namespace ModelDiskLocator {

// Most directories one breadth-first walk lists.
inline constexpr std::size_t maximumListedDirectories = 50'000;
// Most items enumerated inside one directory tree.
inline constexpr std::int64_t maximumItemsPerTree = 200'000;
// Name suffix of a file (or folder) of an unfinished download.
inline constexpr std::string_view incompleteSuffix = ".incomplete";

struct TreeScan {
    std::int64_t bytes = 0;          // sizes of the regular files seen (not what a running download holds)
    std::int64_t linkedBytes = 0;    // sizes of the regular files that links in the tree point at
    bool hasIncompleteBlob = false;  // an item whose name ends in ".incomplete" was seen
};

// Enumerates one tree, hidden items included, without following links below `root`. A root that
// is a regular file answers its own size; a root that cannot be read answers nothing. With
// `stopAtIncomplete` the walk ends at the first unfinished item.
TreeScan scanTree(const std::filesystem::path& root, std::stop_token stop = {},
                  std::int64_t maximumItems = maximumItemsPerTree, bool stopAtIncomplete = false);

// Whether a running download (of this process or another) holds the file: its writer keeps it
// locked until the file is in place.
bool isHeldByADownload(const std::filesystem::path& file);

// The key lowercased the way directory names are compared.
std::string lowercasedKey(std::string_view key);
// Whether `lowercasedName` (a lowercased directory name) holds `lowercasedKey`.
bool nameContainsKey(std::string_view lowercasedName, std::string_view lowercasedKey);
// A directory or file name lowercased for matching.
std::string lowercasedName(std::string_view name);

// The breadth-first walk below `root` that the key searches share: `visit` sees each item (never
// `root` itself) whose own status can be read, links not followed, and answers whether to enter
// it, which only a directory can be. At most maximumListedDirectories directories are listed, and
// a stop request ends the walk before the next one.
void walkDirectories(const std::filesystem::path& root, std::stop_token stop,
                     const std::function<bool(const std::filesystem::directory_entry&, std::filesystem::file_status)>& visit);

// The directories below `root` (never `root` itself) whose names contain the key, breadth-first
// in discovery order; hidden directories are skipped and a match is not searched further. An
// empty key matches nothing.
std::vector<std::filesystem::path> matchingDirectories(std::string_view key, const std::filesystem::path& root,
                                                       std::stop_token stop = {});
// Whether a matching directory holds an item whose name ends in ".incomplete".
bool hasIncompleteBlob(std::string_view key, const std::filesystem::path& root, std::stop_token stop = {});
// Bytes of the regular files of one tree (or of one file), linked ones included.
std::int64_t directorySize(const std::filesystem::path& path, std::stop_token stop = {});
// The sum of `directorySize` over the matching directories.
std::int64_t sizeBytes(std::string_view key, const std::filesystem::path& root, std::stop_token stop = {});

// The models folder below `root` as the registry, the catalogues and the status resolver ask it,
// walking the disk on every question.
class Folder final : public ModelDiskLocating {
public:
    explicit Folder(std::filesystem::path root) : root_(std::move(root)) {}
    std::int64_t sizeBytes(std::string_view key, std::stop_token stop = {}) const override;
    bool hasIncompleteBlob(std::string_view key, std::stop_token stop = {}) const override;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The disk probe the speech settings ask whether an engine's model is downloaded, over `root`.
SpeechModelDiskProbe speechModelDiskProbe(std::filesystem::path root);

}  // namespace ModelDiskLocator

}  // namespace quorlane
