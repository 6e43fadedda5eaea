/*
 * Turns a spoken command into a display text and a hash by visiting the variant it holds. Both
 * visits choose their branch at compile time from the alternative's type. The text visit needs a
 * lambda for each alternative, while the hash visit has a fallback for those without a payload.
 */
#include "dictation/VoiceCommand.hpp"

#include <string_view>

#include "base/Hashing.hpp"

namespace quorlane {

namespace {

// Merges several lambdas into one visitor. The using declaration brings their call operators into
// one overload set; without it the call would be ambiguous.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string VoiceCommand::previewDescription() const {
    // There is no catch-all lambda, so a new alternative fails to compile until it gets a text.
    // std::visit needs one return type, which is why the fixed texts are wrapped in std::string.
    return std::visit(
        Overloaded{
            [](const SearchWindows& c) { return "search windows: " + c.query; },
            [](const AgentRequest& c) { return "agent request: " + c.goal; },
            [](const RaiseWindow& c) { return "raise window: " + c.query; },
            [](const SnapWindow& c) { return "snap frontmost window: " + std::string(previewLabel(c.zone)); },
            [](const MaximizeWindow&) { return std::string("maximize frontmost window"); },
            [](const MinimizeWindow&) { return std::string("minimize frontmost window"); },
            [](const ShowScreenInventory&) { return std::string("show screen inventory"); },
            [](const ScreenInventory& c) { return "screen item: " + c.command.previewDescription(); },
        },
        value_);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::VoiceCommand>::operator()(const quorlane::VoiceCommand& command) const noexcept {
    using quorlane::VoiceCommand;
    // The index tells apart commands with equal payloads: searching for "budget" and raising
    // "budget" hash the same string but start from 0 and 2.
    std::size_t seed = command.value().index();
    const std::size_t payload = std::visit(
        [](const auto& c) -> std::size_t {
            using T = std::decay_t<decltype(c)>;
            // Alternatives without a field end in the last branch with 0 and differ by their index
            // alone. A new alternative with a payload would land there too, and all its values
            // would then share one hash.
            if constexpr (std::is_same_v<T, VoiceCommand::SearchWindows> || std::is_same_v<T, VoiceCommand::RaiseWindow>)
                return std::hash<std::string>{}(c.query);
            else if constexpr (std::is_same_v<T, VoiceCommand::AgentRequest>)
                return std::hash<std::string>{}(c.goal);
            else if constexpr (std::is_same_v<T, VoiceCommand::SnapWindow>)
                return std::hash<int>{}(static_cast<int>(c.zone));
            else if constexpr (std::is_same_v<T, VoiceCommand::ScreenInventory>)
                return std::hash<quorlane::ScreenInventoryCommand>{}(c.command);
            else
                return 0;
        },
        command.value());
    quorlane::hashCombine(seed, payload);
    return seed;
}
