#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "agent/AgentAction.hpp"
#include "agent/ScreenInventoryActionKind.hpp"
#include "agent/ScreenInventoryItem.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// A pointer action aimed at one numbered item of the inventory being shown.
struct ScreenInventoryCommand {
    std::int64_t itemNumber = 0;  // 1-based; not checked against any snapshot
    ScreenInventoryActionKind action = ScreenInventoryActionKind::click;

    // The item with this number in the snapshot; none outside 1...item count.
    std::optional<ScreenInventoryItem> item(const ScreenInventorySnapshot& snapshot) const;
    // The action at the item's desktop point: a move, a left click or double click, or a right
    // click. Nothing else of the item is read.
    AgentAction agentAction(const ScreenInventoryItem& item) const;
    // "click item 3", "move pointer item 1".
    std::string previewDescription() const;

    // {"itemNumber": 3, "action": "doubleClick"}; both keys required, the action one of the four
    // raw values exactly.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<ScreenInventoryCommand, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ScreenInventoryCommand&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::ScreenInventoryCommand> {
    std::size_t operator()(const quorlane::ScreenInventoryCommand& command) const noexcept;
};
