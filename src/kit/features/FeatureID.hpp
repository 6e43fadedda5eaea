#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/permissions/Permission.hpp"
#include "kit/support/EnumNames.hpp"

namespace quorlane {

// The program's optional features. Persisted and decoded by case name.
enum class FeatureID {
    windowManager,
    speechToText,
    windowSearch,
    agent,
};

template <>
struct EnumNames<FeatureID> {
    static constexpr std::array<std::pair<FeatureID, std::string_view>, 4> entries{{
        {FeatureID::windowManager, "windowManager"},
        {FeatureID::speechToText, "speechToText"},
        {FeatureID::windowSearch, "windowSearch"},
        {FeatureID::agent, "agent"},
    }};
};

// The desktop permissions a feature cannot run without.
inline PermissionSet requiredPermissions(FeatureID feature) {
    switch (feature) {
        case FeatureID::windowManager: return {Permission::accessibility};
        case FeatureID::speechToText: return {Permission::accessibility, Permission::microphone};
        case FeatureID::windowSearch:
        case FeatureID::agent: return {Permission::accessibility, Permission::screenRecording};
    }
    return {Permission::accessibility};
}

}  // namespace quorlane
