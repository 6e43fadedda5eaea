/*
 * Holds an item number with a pointer action and turns the pair into an agent action, a preview
 * text, JSON and a hash. The number is looked up only in item(), which gives none when it is out
 * of range; agentAction does not compare the item it receives with itemNumber, so the caller has
 * to pass the one item() returned.
 */
#include "agent/ScreenInventoryCommand.hpp"

#include <utility>

#include "base/Json.hpp"

namespace quorlane {

std::optional<ScreenInventoryItem> ScreenInventoryCommand::item(const ScreenInventorySnapshot& snapshot) const {
    return snapshot.item(itemNumber);
}

AgentAction ScreenInventoryCommand::agentAction(const ScreenInventoryItem& item) const {
    const Point at = item.desktopPoint;
    switch (action) {
        case ScreenInventoryActionKind::move: return AgentAction::moveMouse(at);
        case ScreenInventoryActionKind::click: return AgentAction::click(at, MouseButton::left);
        case ScreenInventoryActionKind::doubleClick: return AgentAction::doubleClick(at, MouseButton::left);
        case ScreenInventoryActionKind::rightClick: return AgentAction::click(at, MouseButton::right);
    }
    // Reached only if action holds none of the four enumerators, which is undefined behaviour, so
    // a new kind needs its own case above.
    std::unreachable();
}

std::string ScreenInventoryCommand::previewDescription() const {
    return std::string(displayName(action)) + " item " + std::to_string(itemNumber);
}

nlohmann::json ScreenInventoryCommand::toJson() const {
    return nlohmann::json{{"itemNumber", itemNumber}, {"action", jsonEnum(action)}};
}

std::expected<ScreenInventoryCommand, JsonDecodeError> ScreenInventoryCommand::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ScreenInventoryCommand out;
    reader->required("itemNumber", out.itemNumber);
    reader->required("action", out.action);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::ScreenInventoryCommand>::operator()(
    const quorlane::ScreenInventoryCommand& command) const noexcept {
    std::size_t seed = std::hash<std::int64_t>{}(command.itemNumber);
    const std::size_t action = std::hash<std::string_view>{}(quorlane::enumName(command.action));
    // Shifted copies of the seed go into the mix, so the two fields are not interchangeable; the
    // unsigned sum simply wraps.
    return seed ^ (action + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
