/*
 * Provides a shared empty state and converts the history to and from a JSON object whose one key
 * must be present on reading.
 */
#include "inference/TurnState.hpp"

#include "base/Json.hpp"

namespace quorlane {

const TurnState& TurnState::empty() {
    // One object serves all callers, so it is const and lives until the program ends.
    static const TurnState state;
    return state;
}

nlohmann::json TurnState::toJson() const { return {{"history", history}}; }

std::expected<TurnState, JsonDecodeError> TurnState::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TurnState out;
    reader->required("history", out.history);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
