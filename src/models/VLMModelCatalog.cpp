/*
 * Holds the fixed table of on-device models and answers lookups by scanning it from the top. A
 * repository can appear twice, once per modality, with different adapters, token limits and
 * coordinate conventions, so a lookup needs both the repository id and the modality. Results are
 * copies of rows, apart from the full table, which is handed out by reference.
 */
#include "models/VLMModelCatalog.hpp"

#include <utility>

namespace quorlane {

ModelCoordinateSpace space(CoordinateConvention convention) {
    switch (convention) {
        case CoordinateConvention::pixels: return ModelCoordinateSpace::imagePixels();
        case CoordinateConvention::normalized1000: return ModelCoordinateSpace::downsampledPixels(Size{1000, 1000});
        case CoordinateConvention::unit: return ModelCoordinateSpace::normalizedUnit();
    }
    // Reaching this point is undefined behaviour, so a new convention needs its own case above.
    std::unreachable();
}

// The modality prefix keeps apart the rows that share a repository, such as the vision and planner
// rows of "mlx-community/Qwen3.6-27B-4bit".
std::string VLMModelSpec::id() const {
    return std::string(enumName(modality)) + ":" + repoID;
}

ModelTechnicalDetails VLMModelSpec::technicalDetails() const {
    return ModelTechnicalDetails::inferred(displayName + " " + repoID, "MLX");
}

const std::vector<VLMModelSpec>& VLMModelCatalog::known() {
    using M = ModelModality;
    using C = CoordinateConvention;
    // The adapter ids are string views, which do not convert implicitly to the std::string field,
    // hence the explicit strings.
    const std::string describe(describeAdapterID);
    const std::string planner(jsonPlannerAdapterID);
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. Values are matched to fields by position: of the two adjacent booleans the
    // first is runtimeSupported and the second supportsNativeTools, and swapping them would still
    // compile. Row order matters, as it is the order callers get.
    static const std::vector<VLMModelSpec> rows{
        {"lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen3-VL 4B (6-bit MLX)", M::vision, describe,
         4'100'000'000, 256, true, false, C::pixels, std::nullopt, 1000},
        {"lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen3-VL 4B (6-bit MLX)", M::planner, planner,
         4'100'000'000, 768, true, true, C::normalized1000, std::nullopt, 1000},
        {"mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit MLX)", M::planner, planner, 16'081'487'838, 768, true,
         true, C::normalized1000, std::nullopt, 1000},
        {"LiquidAI/LFM2.5-VL-450M-MLX-6bit", "LFM2.5-VL 450M (6-bit MLX)", M::vision, describe, 466'728'348, 256,
         false, false, C::pixels, std::nullopt, 1000},
        {"mlx-community/LFM2.5-VL-1.6B-4bit", "LFM2.5-VL 1.6B (4-bit MLX)", M::vision, describe, 1'490'000'000, 256,
         true, false, C::pixels, std::nullopt, 1000},
        {"mlx-community/LFM2-VL-450M-8bit", "LFM2-VL 450M (8-bit MLX)", M::vision, describe, 564'495'154, 256, true,
         false, C::pixels, std::string("describe.concise"), 1000},
        {"mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit MLX)", M::vision, describe, 16'081'487'838, 256, true,
         false, C::pixels, std::nullopt, 1000},
        {"mlx-community/gemma-4-12B-4bit", "Gemma 4 12B (4-bit MLX)", M::vision, describe, 11'020'120'620, 256, false,
         false, C::pixels, std::nullopt, 1000},
        {"mlx-community/gemma-4-e2b-it-4bit", "Gemma 4 E2B (4-bit MLX)", M::vision, describe, 3'580'000'000, 256,
         true, false, C::pixels, std::nullopt, 1000},
        {"mlx-community/gemma-4-e4b-it-4bit", "Gemma 4 E4B (4-bit MLX)", M::vision, describe, 5'220'000'000, 256,
         true, false, C::pixels, std::nullopt, 1000},
        {"Hcompany/Holo-3.1-4B", "Holo 3.1 4B (GUI agent)", M::planner, std::string(holoAgentAdapterID),
         11'120'000'000, 512, false, false, C::unit, std::nullopt, 1000},
    };
    return rows;
}

std::vector<VLMModelSpec> VLMModelCatalog::models(ModelModality modality) {
    std::vector<VLMModelSpec> out;
    for (const auto& row : known())
        if (row.modality == modality) out.push_back(row);
    return out;
}

// Both comparisons are exact, so a repository id in different letter case finds nothing.
std::optional<VLMModelSpec> VLMModelCatalog::spec(std::string_view repoID, ModelModality modality) {
    for (const auto& row : known())
        if (row.repoID == repoID && row.modality == modality) return row;
    return std::nullopt;
}

// "LiquidAI/LFM2.5-VL-450M-MLX-6bit" gives 466728348 for vision but the fallback for planner,
// because it has no planner row.
std::int64_t VLMModelCatalog::approxBytes(std::string_view repoID, ModelModality modality, std::int64_t fallback) {
    if (auto row = spec(repoID, modality)) return row->approxBytes;
    return fallback;
}

}  // namespace quorlane
