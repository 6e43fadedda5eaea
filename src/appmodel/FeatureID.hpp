#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "appmodel/Permission.hpp"
#include "base/EnumNames.hpp"

namespace quorlane {

// The optional features of the program. The raw values are the case names.
enum class FeatureID {
    windowManager,
    speechToText,
    windowSearch,
    agent,
};

template <>
struct EnumNames<FeatureID> {
    static constexpr std::array entries{
        std::pair{FeatureID::windowManager, std::string_view("windowManager")},
        std::pair{FeatureID::speechToText, std::string_view("speechToText")},
        std::pair{FeatureID::windowSearch, std::string_view("windowSearch")},
        std::pair{FeatureID::agent, std::string_view("agent")},
    };
};

// The permissions a feature cannot run without; fixed per feature.
PermissionSet requiredPermissions(FeatureID id);

}  // namespace quorlane
