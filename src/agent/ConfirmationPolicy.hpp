#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// Which actions need confirmation in autoExecuteBenign mode. Destructive actions always do.
enum class ConfirmationPolicy {
    everyAction,
    destructiveOnly,
    never,
};

template <>
struct EnumNames<ConfirmationPolicy> {
    static constexpr std::array entries{
        std::pair{ConfirmationPolicy::everyAction, std::string_view("everyAction")},
        std::pair{ConfirmationPolicy::destructiveOnly, std::string_view("destructiveOnly")},
        std::pair{ConfirmationPolicy::never, std::string_view("never")},
    };
};

}  // namespace quorlane
