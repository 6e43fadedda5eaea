#include "appmodel/VlmMenuRow.hpp"

namespace quorlane::VlmMenuRow {

VlmMenuRowState row(std::string_view displayName, bool selected, bool supported, bool vlmActive,
                    const std::optional<ModelStatus>& status) {
    VlmMenuRowState out;
    out.checked = selected;
    out.enabled = supported && vlmActive;
    out.title = std::string(displayName);
    if (!supported) out.title += " \u2014 coming soon";
    // Only while describing with the on-device model is the feature's status this model's (the
    // Models pane's row); otherwise it belongs to the describer in use, such as text recognition.
    else if (selected && vlmActive && status && status->kind != ModelStatus::Kind::unknown)
        out.title += "  \u2014  " + status->glyph() + " " + status->menuLabel();
    return out;
}

}  // namespace quorlane::VlmMenuRow
