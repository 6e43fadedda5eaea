#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "kit/inference/TextModelSpec.hpp"

namespace quorlane {

// The on-device text models for the transcript rewrite: the built-in rows, the repository-id
// syntax and the cleaning of the user's own list.
namespace TextModelCatalog {

inline constexpr std::string_view defaultRepoID = "mlx-community/Qwen3-1.7B-4bit";

// The built-in rows, in catalogue order; the first is the default.
std::span<const TextModelSpec> known();

// Exactly two non-empty pieces around one "/", made of letters, marks, digits, "-", "_" and ".";
// no trimming. A piece "." or ".." is refused: ids become folder names and URL paths.
bool isValidRepoID(std::string_view id);

// The user's list, order kept: ids trimmed; invalid ids, ids of built-in rows and repeats dropped;
// blank names replaced by the id; negative sizes become 0; a model type is trimmed when present.
std::vector<TextModelSpec> normalizedCustomModels(std::span<const TextModelSpec> models);

}  // namespace TextModelCatalog

}  // namespace quorlane
