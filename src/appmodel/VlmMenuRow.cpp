#include "appmodel/VlmMenuRow.hpp"

#include "appmodel/ModelManagerRenderer.hpp"
#include "models/ShortReason.hpp"

namespace quorlane::VlmMenuRow {

VlmRowAvailability availability(const std::optional<VLMModelSpec>& spec) {
    if (spec && !spec->runtimeSupported) return VlmRowAvailability::comingSoon;
    // The same test that marks the pane's row, so the menu never shows a status the pane denies.
    if (ModelManagerRenderer::missingRuntimeReason(BackendCategory::mlx, ModelModality::vision))
        return VlmRowAvailability::notInThisBuild;
    return VlmRowAvailability::runs;
}

VlmMenuRowState row(std::string_view displayName, bool selected, VlmRowAvailability availability, bool vlmActive,
                    const std::optional<ModelStatus>& status) {
    VlmMenuRowState out;
    out.checked = selected;
    out.enabled = availability == VlmRowAvailability::runs && vlmActive;
    out.title = std::string(displayName);
    switch (availability) {
        case VlmRowAvailability::comingSoon: out.title += " \u2014 coming soon"; return out;
        case VlmRowAvailability::notInThisBuild: out.title += " \u2014 not in this build"; return out;
        case VlmRowAvailability::runs: break;
    }
    // Only while describing with the on-device model is the feature's status this model's (the
    // Models pane's row); otherwise it belongs to the describer in use, such as text recognition.
    if (selected && vlmActive && status && status->kind != ModelStatus::Kind::unknown) {
        out.title += "  \u2014  " + status->glyph() + " " + ShortReason::label(*status);
        out.toolTip = ShortReason::fullReason(*status);
    }
    return out;
}

}  // namespace quorlane::VlmMenuRow
