#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// What a named prompt is for.
enum class PromptKind { describe, plan };

template <>
struct EnumNames<PromptKind> {
    static constexpr std::array<std::pair<PromptKind, std::string_view>, 2> entries{{
        {PromptKind::describe, "describe"},
        {PromptKind::plan, "plan"},
    }};
};

}  // namespace quorlane
