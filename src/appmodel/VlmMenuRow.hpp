#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/ModelStatus.hpp"
#include "models/VLMModelCatalog.hpp"

namespace quorlane {

// One vision-model row of the status menu.
struct VlmMenuRowState {
    bool checked = false;
    bool enabled = false;
    std::string title;
    std::string toolTip;  // the whole failure reason where the title shortens it

    bool operator==(const VlmMenuRowState&) const = default;
};

// Whether a vision model of the catalogue can describe windows here.
enum class VlmRowAvailability {
    runs,
    comingSoon,      // the catalogue marks it as not runnable yet
    notInThisBuild,  // its runtime is missing from this build, as the Models pane says
};

namespace VlmMenuRow {

// The Models pane's verdict for a catalogue row (none: a model id the catalogue does not know).
VlmRowAvailability availability(const std::optional<VLMModelSpec>& spec);

// `vlmActive`: window search is enabled and describes windows with an on-device model.
// `status` is that feature's model status, shown only on the selected row that runs here while
// `vlmActive`.
VlmMenuRowState row(std::string_view displayName, bool selected, VlmRowAvailability availability, bool vlmActive,
                    const std::optional<ModelStatus>& status);

}  // namespace VlmMenuRow

}  // namespace quorlane
