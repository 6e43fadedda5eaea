#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "appmodel/FeatureID.hpp"
#include "base/EnumNames.hpp"

namespace quorlane {

// The panes of the settings window, in sidebar order.
enum class SettingsPane { general, gestures, dictation, vision, agent, models };

template <>
struct EnumNames<SettingsPane> {
    static constexpr std::array<std::pair<SettingsPane, std::string_view>, 6> entries{{
        {SettingsPane::general, "general"},
        {SettingsPane::gestures, "gestures"},
        {SettingsPane::dictation, "dictation"},
        {SettingsPane::vision, "vision"},
        {SettingsPane::agent, "agent"},
        {SettingsPane::models, "models"},
    }};
};

namespace SettingsPanes {

// The sidebar and detail title ("Search" for vision).
std::string_view title(SettingsPane pane);
// The panes that exist for the registered features, in sidebar order.
std::vector<SettingsPane> visible(const std::set<FeatureID>& registered);
// The pane the detail shows: the selection when it exists, else General.
SettingsPane shown(std::optional<SettingsPane> selection, const std::set<FeatureID>& registered);

}  // namespace SettingsPanes

// The sidebar selection, shared by the window and show(pane:). Main thread only.
class SettingsNavigationModel {
public:
    std::optional<SettingsPane> selection() const { return selection_; }
    void select(std::optional<SettingsPane> pane) {
        selection_ = pane;
        if (onChange) onChange();
    }
    std::function<void()> onChange;

private:
    std::optional<SettingsPane> selection_ = SettingsPane::general;
};

}  // namespace quorlane
