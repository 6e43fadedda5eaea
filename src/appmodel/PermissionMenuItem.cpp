#include "appmodel/PermissionMenuItem.hpp"

namespace quorlane::PermissionMenuItem {

PermissionMenuItemState state(std::string_view label, bool featureEnabled, bool granted) {
    const std::string name(label);
    if (!featureEnabled) return {name + ": \u2014", false};
    if (granted) return {name + ": granted \u2713", false};
    return {"\u26A0 Grant " + name + "\u2026", true};
}

}  // namespace quorlane::PermissionMenuItem
