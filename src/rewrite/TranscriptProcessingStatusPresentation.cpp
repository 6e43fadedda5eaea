/*
 * Turns the status of a rewrite attempt into the message, symbol and tone shown for it. The public
 * constructor that takes a status delegates to a file-local switch, which builds the value through
 * the four-argument constructor. No state is kept, so equal statuses give equal presentations.
 */
#include "rewrite/TranscriptProcessingStatusPresentation.hpp"

#include <utility>

namespace quorlane {

namespace {

constexpr const char* warningSymbol = "exclamationmark.triangle";
constexpr const char* pauseSymbol = "pause.circle";

// The switch has no default, so a new status kind needs its own case here; without one, control
// would reach std::unreachable(), which is undefined behaviour.
TranscriptProcessingStatusPresentation present(const TranscriptProcessingStatus& status) {
    using Kind = TranscriptProcessingStatus::Kind;
    using Tone = TranscriptProcessingStatusPresentation::Tone;
    switch (status.kind) {
        case Kind::invalidRequest:
            return {"Rewrite request is invalid: " + status.message, warningSymbol, Tone::warning, true};
        case Kind::failed:
            // The status message is placed in the middle of the sentence: "connection lost" gives
            // "Rewrite failed: connection lost; original preserved".
            return {"Rewrite failed: " + status.message + "; original preserved", warningSymbol, Tone::warning, true};
        case Kind::changed: return {"Model proposed changes", "wand.and.stars", Tone::positive, false};
        // Identical text still counts as preserving the original, so the flag is true although the
        // model did reply.
        case Kind::unchanged: return {"Model completed and returned identical text", "equal.circle", Tone::neutral, true};
        case Kind::disabled: return {"Rewrite is disabled; original preserved", pauseSymbol, Tone::neutral, true};
        case Kind::unavailable:
            return {"Selected backend/model is unavailable or unconfigured; original preserved", warningSymbol,
                    Tone::warning, true};
        case Kind::timedOut: return {"Rewrite timed out; original preserved", warningSymbol, Tone::warning, true};
        case Kind::emptyResponse:
            return {"Model returned no usable text; original preserved", warningSymbol, Tone::warning, true};
        case Kind::invalidResponse:
            return {"Model returned invalid structured output; original preserved", warningSymbol, Tone::warning, true};
        case Kind::cancelled: return {"Generation cancelled; original preserved", pauseSymbol, Tone::neutral, true};
    }
    std::unreachable();
}

}  // namespace

// This constructor is not explicit, which is what lets present() return plain braced lists.
TranscriptProcessingStatusPresentation::TranscriptProcessingStatusPresentation(std::string message,
                                                                               std::string systemImage, Tone tone,
                                                                               bool preservesOriginal)
    : message(std::move(message)),
      systemImage(std::move(systemImage)),
      tone(tone),
      preservesOriginal(preservesOriginal) {}

// Copying the result of present() does not recurse, since present() uses the four-argument
// constructor.
TranscriptProcessingStatusPresentation::TranscriptProcessingStatusPresentation(
    const TranscriptProcessingStatus& status)
    : TranscriptProcessingStatusPresentation(present(status)) {}

}  // namespace quorlane
