#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/GroundingModelSpec.hpp"

namespace quorlane {

// The grounding models the system knows, in catalogue order. The GGUF rows' download URLs take
// the Hub address (HuggingFaceHub::baseURL) of the moment they are asked for; rows once handed out
// never change.
namespace GroundingModelCatalog {

inline constexpr std::string_view plannerVLMID = "grounding.plannerVLM";
inline constexpr std::string_view locateAnythingPrefix = "grounding.locateanything:";
// The Hub repository that publishes LocateAnything 3B as GGUF files.
inline constexpr std::string_view locateAnythingCppRepo = "kezo/locate-anything.cpp-gguf";
inline constexpr std::string_view locateAnythingCppQ8 = "kezo/locate-anything.cpp-gguf:locate-anything-q8_0.gguf";
inline constexpr std::string_view locateAnythingCppQ4 = "kezo/locate-anything.cpp-gguf:locate-anything-q4_k.gguf";
inline constexpr std::string_view locateAnything8Bit = "mlx-community/LocateAnything-3B-8bit";
inline constexpr std::string_view locateAnything4Bit = "mlx-community/LocateAnything-3B-4bit";
inline constexpr std::string_view defaultLocateAnythingModel = locateAnythingCppQ8;

// Every known row, in catalogue order.
std::span<const GroundingModelSpec> known();
// The rows this system can run, in catalogue order.
std::vector<GroundingModelSpec> supported();
// The first row whose id or repository id equals `id` exactly (no trimming, case-sensitive).
const GroundingModelSpec* spec(std::string_view id);
// The model id of a row: `locateAnythingPrefix` followed by the row id.
std::string modelID(std::string_view id);
// The row id inside a model id: the text after `locateAnythingPrefix`; none without that prefix.
std::optional<std::string> id(std::string_view modelID);
// `<directory>/<diskKey>/<fileName>` of the row `spec(id)` finds; none without such a row or
// without both of those fields.
std::optional<std::filesystem::path> localModelURL(std::string_view id, const std::filesystem::path& directory);
// The row's size, or `fallback` when no row is found.
std::int64_t approxBytes(std::string_view id, std::int64_t fallback);

}  // namespace GroundingModelCatalog

}  // namespace quorlane
