#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// How the user gave the query; a retry asks the same way.
enum class WindowSearchInput { text, voice };

template <>
struct EnumNames<WindowSearchInput> {
    static constexpr std::array<std::pair<WindowSearchInput, std::string_view>, 2> entries{{
        {WindowSearchInput::text, "text"},
        {WindowSearchInput::voice, "voice"},
    }};
};

}  // namespace quorlane
