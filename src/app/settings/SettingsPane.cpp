/*
 * Decides which settings panes exist for a set of registered features, what they are called and
 * which one to show. shown() builds on visible(), so the detail can't land on a pane the sidebar
 * lacks.
 */
#include "app/settings/SettingsPane.hpp"

#include <algorithm>
#include <utility>

namespace quorlane::SettingsPanes {

// The views cover string literals, so they stay valid and end in a null, which SettingsWindow
// needs when it passes only data() on.
std::string_view title(SettingsPane pane) {
    switch (pane) {
        case SettingsPane::general: return "General";
        case SettingsPane::gestures: return "Gestures";
        case SettingsPane::dictation: return "Dictation";
        case SettingsPane::vision: return "Search";
        case SettingsPane::agent: return "Agent";
        case SettingsPane::models: return "Models";
    }
    std::unreachable();
}

std::vector<SettingsPane> visible(const std::set<FeatureID>& registered) {
    std::vector<SettingsPane> out{SettingsPane::general, SettingsPane::gestures};
    const bool speech = registered.contains(FeatureID::speechToText);
    const bool search = registered.contains(FeatureID::windowSearch);
    const bool agent = registered.contains(FeatureID::agent);
    if (speech) out.push_back(SettingsPane::dictation);
    if (search) out.push_back(SettingsPane::vision);
    if (agent) out.push_back(SettingsPane::agent);
    // Any one of the three features brings in the models pane: with just windowSearch registered
    // the result is general, gestures, vision, models.
    if (speech || search || agent) out.push_back(SettingsPane::models);
    return out;
}

SettingsPane shown(std::optional<SettingsPane> selection, const std::set<FeatureID>& registered) {
    const auto panes = visible(registered);
    if (selection && std::find(panes.begin(), panes.end(), *selection) != panes.end()) return *selection;
    return SettingsPane::general;
}

}  // namespace quorlane::SettingsPanes
