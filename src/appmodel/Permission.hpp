#pragma once

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// A permission of the desktop that features need. Persisted and decoded by its case name.
enum class Permission {
    accessibility,    // XInput2 and XTest on the display, AT-SPI enabled: windows, typing, search, agent
    microphone,       // audio capture for dictation
    screenRecording,  // window and screen captures (window search, agent)
};

using PermissionSet = std::set<Permission>;

template <>
struct EnumNames<Permission> {
    static constexpr std::array<std::pair<Permission, std::string_view>, 3> entries{{
        {Permission::accessibility, "accessibility"},
        {Permission::microphone, "microphone"},
        {Permission::screenRecording, "screenRecording"},
    }};
};

}  // namespace quorlane
