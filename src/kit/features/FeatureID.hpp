#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/support/EnumNames.hpp"

namespace quorlane {

// The features the host can run. Case names are persisted and used as map keys.
enum class FeatureID { windowManager, speechToText, windowSearch, agent };

template <>
struct EnumNames<FeatureID> {
    static constexpr std::array<std::pair<FeatureID, std::string_view>, 4> entries{{
        {FeatureID::windowManager, "windowManager"},
        {FeatureID::speechToText, "speechToText"},
        {FeatureID::windowSearch, "windowSearch"},
        {FeatureID::agent, "agent"},
    }};
};

}  // namespace quorlane
