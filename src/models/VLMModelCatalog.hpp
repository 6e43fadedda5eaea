#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "models/ModelCoordinateSpace.hpp"
#include "models/ModelModality.hpp"
#include "models/ModelTechnicalDetails.hpp"

namespace quorlane {

// How a model reports screen coordinates.
enum class CoordinateConvention { pixels, normalized1000, unit };

template <>
struct EnumNames<CoordinateConvention> {
    static constexpr std::array<std::pair<CoordinateConvention, std::string_view>, 3> entries{{
        {CoordinateConvention::pixels, "pixels"},
        {CoordinateConvention::normalized1000, "normalized1000"},
        {CoordinateConvention::unit, "unit"},
    }};
};

// pixels: the image's own pixels; normalized1000: a 1000 × 1000 grid; unit: fractions 0...1.
ModelCoordinateSpace space(CoordinateConvention convention);

// One catalogue row of an on-device vision-language model, for one slot.
struct VLMModelSpec {
    std::string repoID;
    std::string displayName;
    ModelModality modality = ModelModality::vision;
    std::string adapterID;
    std::int64_t approxBytes = 0;
    int defaultMaxTokens = 0;
    bool runtimeSupported = false;
    bool supportsNativeTools = false;
    CoordinateConvention coordinateConvention = CoordinateConvention::pixels;
    // The describe prompt this model prefers.
    std::optional<std::string> describePromptID;
    int settleTimeoutMs = 1000;

    // "<modality>:<repoID>".
    std::string id() const;
    // Parameters and quantisation read from the display name and the repository id; "MLX".
    ModelTechnicalDetails technicalDetails() const;
    bool operator==(const VLMModelSpec&) const = default;
};

// The built-in on-device vision-language models for the window-search describer and the agent's
// planner.
namespace VLMModelCatalog {

inline constexpr std::string_view describeAdapterID = "vlm.describe";
inline constexpr std::string_view jsonPlannerAdapterID = "planner.json";
inline constexpr std::string_view holoAgentAdapterID = "holo-agent";

const std::vector<VLMModelSpec>& known();
// The rows of one modality in catalogue order, runnable or not.
std::vector<VLMModelSpec> models(ModelModality modality);
// The first row with exactly this repository id and modality.
std::optional<VLMModelSpec> spec(std::string_view repoID, ModelModality modality);
std::int64_t approxBytes(std::string_view repoID, ModelModality modality, std::int64_t fallback);

}  // namespace VLMModelCatalog

}  // namespace quorlane
