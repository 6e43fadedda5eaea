/*
 * Answers two questions about the error variant: its text, and whether it was a cancellation.
 */
#include "dictation/SpeechEngineError.hpp"

#include <type_traits>

namespace quorlane {

std::string describe(const SpeechEngineError& error) {
    // Only the chosen branch is compiled for a type, so a new alternative needs a static
    // description or a branch of its own.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SpeechEngineFailure>) return e.description;
            else if constexpr (std::is_same_v<E, OpenAIClientError>) return e.description();
            else return std::string(E::description);
        },
        error);
}

bool isCancellation(const SpeechEngineError& error) {
    if (std::holds_alternative<SpeechEngineCancelled>(error)) return true;
    const auto* client = std::get_if<OpenAIClientError>(&error);
    return client && client->isCancellation();
}

}  // namespace quorlane
