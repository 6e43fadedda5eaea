#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/ScrollDirection.hpp"
#include "base/EnumNames.hpp"

namespace quorlane {

// What an intent typer says the goal needs next: an action kind and the on-screen target it is
// aimed at, in words a locator can find.
struct GroundedIntent {
    enum class Kind { click, doubleClick, rightClick, type, scroll, done };

    Kind kind = Kind::done;
    std::string target;                           // every kind but done
    std::optional<std::string> text;              // type
    std::optional<std::string> reason;            // done
    std::optional<ScrollDirection> scrollDirection;  // scroll
    std::optional<std::int64_t> scrollAmount;        // scroll

    bool operator==(const GroundedIntent&) const = default;
};

template <>
struct EnumNames<GroundedIntent::Kind> {
    static constexpr std::array entries{
        std::pair{GroundedIntent::Kind::click, std::string_view("click")},
        std::pair{GroundedIntent::Kind::doubleClick, std::string_view("doubleClick")},
        std::pair{GroundedIntent::Kind::rightClick, std::string_view("rightClick")},
        std::pair{GroundedIntent::Kind::type, std::string_view("type")},
        std::pair{GroundedIntent::Kind::scroll, std::string_view("scroll")},
        std::pair{GroundedIntent::Kind::done, std::string_view("done")},
    };
};

}  // namespace quorlane
