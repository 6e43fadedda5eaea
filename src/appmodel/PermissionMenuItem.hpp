#pragma once

#include <string>
#include <string_view>

namespace quorlane {

// A permission row of the status menu.
struct PermissionMenuItemState {
    std::string title;
    bool enabled = false;

    bool operator==(const PermissionMenuItemState&) const = default;
};

namespace PermissionMenuItem {

// `label` is the permission's display name ("Microphone", "Screen Recording"). A row is offered
// for granting only while a feature that needs the permission is enabled and it is missing.
PermissionMenuItemState state(std::string_view label, bool featureEnabled, bool granted);
// The microphone row while no sound server answers: nothing to grant, only to say.
PermissionMenuItemState microphone(bool featureEnabled, bool granted, bool soundServerMissing);

}  // namespace PermissionMenuItem

}  // namespace quorlane
