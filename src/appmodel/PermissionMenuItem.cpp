/*
 * Builds the title and clickable state of permission rows; the microphone row deals with a missing
 * sound server first and leaves the rest to the general rule.
 */
#include "appmodel/PermissionMenuItem.hpp"

namespace quorlane::PermissionMenuItem {

PermissionMenuItemState state(std::string_view label, bool featureEnabled, bool granted) {
    const std::string name(label);
    // Tested before the grant, so a disabled feature shows a dash even when its permission is
    // granted.
    if (!featureEnabled) return {name + ": \u2014", false};
    if (granted) return {name + ": granted \u2713", false};
    return {"\u26A0 Grant " + name + "\u2026", true};
}

PermissionMenuItemState microphone(bool featureEnabled, bool granted, bool soundServerMissing) {
    if (featureEnabled && soundServerMissing) return {"\u26A0 No sound server \u2014 dictation needs PulseAudio or PipeWire", false};
    return state("Microphone", featureEnabled, granted);
}

}  // namespace quorlane::PermissionMenuItem
