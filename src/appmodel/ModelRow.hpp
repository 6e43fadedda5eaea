#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appmodel/ModelRowAction.hpp"
#include "models/BackendCategory.hpp"
#include "models/ModelModality.hpp"
#include "models/ModelStatus.hpp"
#include "models/ModelTechnicalDetails.hpp"

namespace quorlane {

// One model as the Models pane shows it, with the actions it offers. Identified by `id`.
struct ModelRow {
    std::string id;
    std::string displayName;
    ModelModality modality = ModelModality::speechToText;
    BackendCategory category = BackendCategory::system;
    ModelStatus status;
    std::int64_t expectedBytes = 0;
    std::int64_t onDiskBytes = 0;
    std::optional<ModelTechnicalDetails> technicalDetails;
    bool isSelected = false;
    std::vector<ModelRowAction> actions;
    bool sharesDiskKey = false;  // another model uses the same files
    bool isUserManaged = false;
    // Why this build cannot run the model; such a row is neither selectable nor downloadable.
    std::optional<std::string> unavailableReason;
    // What the person can do about a failure that downloading again cannot mend (such a row
    // offers no Download).
    std::optional<std::string> remedy;

    // The status glyph, a blank and the status label: "✓ ready".
    std::string statusText() const;
    // Empty unless selected; "active" when the model is ready, being checked or unprobed, else
    // "selected".
    std::string selectionLabel() const;
    // Where it runs: "built-in", "local API", ...
    std::string runsText() const;
    // The bytes on disk, or empty.
    std::string sizeText() const;
    // The expected download size, or empty.
    std::string downloadSizeText() const;
    // "On disk 1.2 GB", else "Download size 4.0 GB", else empty.
    std::string footprintText() const;
    // The footprint and the technical summary, each when non-empty, joined with " · ".
    std::string technicalText() const;

    bool operator==(const ModelRow&) const = default;
};

}  // namespace quorlane
