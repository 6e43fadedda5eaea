#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/BackendCategory.hpp"
#include "models/ModelDescriptor.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

struct APIEndpointConfig;

// The model-id scheme. Ids (prefixes are case-sensitive): "stt.<backend>", "stt.api",
// "transcript.mlx:<repo>", "transcript.api", "vlm.vurOnly", "vlm.mlx", "vlm.api",
// "planner.mlx:<repo>", "planner.api", "grounding.plannerVLM",
// "grounding.locateanything:<grounding model id>".
namespace ModelCatalog {

inline constexpr std::string_view speechAPIID = "stt.api";
inline constexpr std::string_view transcriptMLXPrefix = "transcript.mlx:";
inline constexpr std::string_view transcriptAPIID = "transcript.api";
inline constexpr std::string_view visionVurOnlyID = "vlm.vurOnly";
inline constexpr std::string_view visionMLXID = "vlm.mlx";
inline constexpr std::string_view visionAPIID = "vlm.api";
inline constexpr std::string_view plannerMLXPrefix = "planner.mlx:";
inline constexpr std::string_view plannerMLXID = "planner.mlx";
inline constexpr std::string_view plannerAPIID = "planner.api";

// Assumed size of a vision or planner MLX model no catalogue row describes.
inline constexpr std::int64_t fallbackVisionModelBytes = 3'500'000'000;

std::string transcriptModelID(std::string_view repoID);
std::string plannerModelID(std::string_view repoID);
// The rest after the prefix (possibly empty); none without the prefix.
std::optional<std::string> transcriptRepoID(std::string_view modelID);
std::optional<std::string> plannerRepoID(std::string_view modelID);

// The repository name of a repository id: the last non-empty piece between "/"; none for an
// empty id or one of slashes only ("owner/name" gives "name", "owner/" gives "owner").
std::optional<std::string> repoKey(std::string_view repoID);

// The disk key of an on-device model from a repository: repoKey(), except that "." and ".." are
// no key at all (matched by name, they would claim every folder with a dot in its name).
std::optional<std::string> repoDiskKey(std::string_view repoID);

// localAPI when the base URL parses and names a loopback host, else remoteAPI.
BackendCategory inferAPICategory(const APIEndpointConfig& api);

}  // namespace ModelCatalog

}  // namespace quorlane
