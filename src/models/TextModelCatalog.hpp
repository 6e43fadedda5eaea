#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "models/TextModelSpec.hpp"

namespace quorlane {
class ModelDiskLocating;
}

namespace quorlane {

// The on-device text models for the transcript rewrite: the built-in rows, the repository-id
// syntax and the cleaning of the user's own list.
namespace TextModelCatalog {

inline constexpr std::string_view defaultRepoID = "mlx-community/Qwen3-1.7B-4bit";

// The built-in rows, in catalogue order; the first is the default.
std::span<const TextModelSpec> known();

// The lowercase model types the on-device text runtime accepts; callers lowercase first.
const std::set<std::string, std::less<>>& supportedModelTypes();

// The built-in rows followed by the cleaned custom list.
std::vector<TextModelSpec> all(std::span<const TextModelSpec> customModels);
// The first spec of all() with exactly this repository id (no trimming, case-sensitive).
std::optional<TextModelSpec> spec(std::string_view repoID, std::span<const TextModelSpec> customModels);
std::int64_t approxBytes(std::string_view repoID, std::span<const TextModelSpec> customModels,
                         std::int64_t fallback);

// Exactly two non-empty pieces around one "/", made of letters, marks, digits, "-", "_" and ".";
// no trimming. A piece "." or ".." is refused: ids become folder names and URL paths.
bool isValidRepoID(std::string_view id);

// The user's list, order kept: ids trimmed; invalid ids, ids of built-in rows and repeats dropped;
// blank names replaced by the id; negative sizes become 0; a model type is trimmed when present.
std::vector<TextModelSpec> normalizedCustomModels(std::span<const TextModelSpec> models);

using TextModelDownloadedTest = std::function<bool(const TextModelSpec&)>;

// The runnable models that are downloaded, in catalogue order. A selected id (trimmed) that no
// runnable spec has comes first as a placeholder named by its id, when it too is downloaded.
std::vector<TextModelSpec> selectableModels(std::string_view selected, std::span<const TextModelSpec> customModels,
                                            const TextModelDownloadedTest& isDownloaded);
// selectableModels() with the models directory as the test: the directories of the repository
// name hold no unfinished download and at least half the expected size (any bytes when the size
// is unknown).
std::vector<TextModelSpec> downloadedModels(const ModelDiskLocating& disk, std::string_view selected,
                                            std::span<const TextModelSpec> customModels,
                                            std::stop_token stop = {});

}  // namespace TextModelCatalog

}  // namespace quorlane
