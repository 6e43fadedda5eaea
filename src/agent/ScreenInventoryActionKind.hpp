#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// What an item command does at the item's point.
enum class ScreenInventoryActionKind {
    move,
    click,
    doubleClick,
    rightClick,
};

template <>
struct EnumNames<ScreenInventoryActionKind> {
    static constexpr std::array entries{
        std::pair{ScreenInventoryActionKind::move, std::string_view("move")},
        std::pair{ScreenInventoryActionKind::click, std::string_view("click")},
        std::pair{ScreenInventoryActionKind::doubleClick, std::string_view("doubleClick")},
        std::pair{ScreenInventoryActionKind::rightClick, std::string_view("rightClick")},
    };
};

// "move pointer", "click", "double-click", "right-click".
constexpr std::string_view displayName(ScreenInventoryActionKind kind) {
    switch (kind) {
        case ScreenInventoryActionKind::move: return "move pointer";
        case ScreenInventoryActionKind::click: return "click";
        case ScreenInventoryActionKind::doubleClick: return "double-click";
        case ScreenInventoryActionKind::rightClick: return "right-click";
    }
    std::unreachable();
}

// How an item command is run: under the agent's configured safety policy (spoken commands), or
// live because the user has just confirmed this very command (the inventory panel).
enum class ScreenInventoryCommandExecution {
    configuredPolicy,
    userConfirmedLive,
};

template <>
struct EnumNames<ScreenInventoryCommandExecution> {
    static constexpr std::array entries{
        std::pair{ScreenInventoryCommandExecution::configuredPolicy, std::string_view("configuredPolicy")},
        std::pair{ScreenInventoryCommandExecution::userConfirmedLive, std::string_view("userConfirmedLive")},
    };
};

}  // namespace quorlane
