/*
 * Keeps a fixed table of grounding models and answers lookups on it. The table is built on first
 * use and not changed afterwards, so the span from known and the pointer from spec stay valid as
 * long as it exists, while supported returns copies. A model ID is a catalogue id behind a prefix;
 * modelID adds the prefix and id removes it.
 */
#include "kit/features/GroundingModelCatalog.hpp"

#include <string>

#include "kit/support/Text.hpp"

namespace quorlane::GroundingModelCatalog {

namespace {

// Checks at compile time that the id is the repository, a colon and the file name. The rows repeat
// the file name as a literal, so a rename has to be made there too.
static_assert(locateAnythingCppQ8.substr(0, locateAnythingCppRepo.size()) == locateAnythingCppRepo &&
              locateAnythingCppQ8.substr(locateAnythingCppRepo.size()) == ":locate-anything-q8_0.gguf");
static_assert(locateAnythingCppQ4.substr(0, locateAnythingCppRepo.size()) == locateAnythingCppRepo &&
              locateAnythingCppQ4.substr(locateAnythingCppRepo.size()) == ":locate-anything-q4_k.gguf");

const std::vector<GroundingModelSpec>& rows() {
    static const std::vector<GroundingModelSpec> value{
        {std::string(locateAnythingCppQ8), std::string(locateAnythingCppRepo), "locate-anything-q8_0.gguf",
         "LocateAnything 3B GGUF (q8_0)", 6'300'000'000, true, BackendCategory::native, "locate-anything-q8_0"},
        {std::string(locateAnythingCppQ4), std::string(locateAnythingCppRepo), "locate-anything-q4_k.gguf",
         "LocateAnything 3B GGUF (q4_k)", 4'700'000'000, true, BackendCategory::native, "locate-anything-q4_k"},
        {std::string(locateAnything8Bit), std::string(locateAnything8Bit), std::nullopt,
         "LocateAnything 3B (8-bit MLX)", 4'140'000'000, false, BackendCategory::mlx, std::nullopt},
        {std::string(locateAnything4Bit), std::string(locateAnything4Bit), std::nullopt,
         "LocateAnything 3B (4-bit MLX)", 2'960'000'000, false, BackendCategory::mlx, std::nullopt},
    };
    return value;
}

}  // namespace

std::span<const GroundingModelSpec> known() { return rows(); }

std::vector<GroundingModelSpec> supported() {
    std::vector<GroundingModelSpec> out;
    for (const auto& row : rows())
        if (row.runtimeSupported) out.push_back(row);
    return out;
}

const GroundingModelSpec* spec(std::string_view id) {
    // Both GGUF rows share a repository, so looking up by that repository returns the first one,
    // q8_0. Reordering the rows would change this answer.
    for (const auto& row : rows())
        if (row.id == id || row.repoID == id) return &row;
    return nullptr;
}

std::string modelID(std::string_view id) { return std::string(locateAnythingPrefix) + std::string(id); }

// Checks only the prefix; the returned id need not be in the table, so spec can still give null
// for it.
std::optional<std::string> id(std::string_view modelID) {
    if (!modelID.starts_with(locateAnythingPrefix)) return std::nullopt;
    return std::string(modelID.substr(locateAnythingPrefix.size()));
}

}  // namespace quorlane::GroundingModelCatalog

namespace quorlane {

ModelTechnicalDetails GroundingModelSpec::technicalDetails() const {
    const std::string file = fileName.value_or("");
    const std::string representation =
        Text::lowercased(file).ends_with(".gguf") ? std::string("GGUF") : std::string(runsLabel(runtime));
    return ModelTechnicalDetails::inferred(displayName + " " + repoID + " " + file, representation);
}

}  // namespace quorlane
