#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// How the safety gate treats actions that would act on the desktop.
enum class ExecutionMode {
    dryRun,             // nothing runs; every action comes back as a preview
    confirmEach,        // every action that passes the checks needs the user's confirmation
    autoExecuteBenign,  // actions that are not destructive may run as the confirmation policy allows
};

template <>
struct EnumNames<ExecutionMode> {
    static constexpr std::array entries{
        std::pair{ExecutionMode::dryRun, std::string_view("dryRun")},
        std::pair{ExecutionMode::confirmEach, std::string_view("confirmEach")},
        std::pair{ExecutionMode::autoExecuteBenign, std::string_view("autoExecuteBenign")},
    };
};

}  // namespace quorlane
