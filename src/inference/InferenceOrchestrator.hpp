#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Clock.hpp"
#include "inference/ConversationToken.hpp"
#include "inference/InferenceTransport.hpp"
#include "inference/ModelAdapter.hpp"

namespace quorlane {

// How long each phase of a turn took, in milliseconds.
struct InferenceTiming {
    double assembleMs = 0;
    double inferMs = 0;
    double parseMs = 0;

    bool operator==(const InferenceTiming&) const = default;
};

// Which adapter and transport produced an output, and with which capabilities.
struct InferenceProvenance {
    std::string adapterID;
    std::string transportLabel;
    CapabilitySet capabilities;  // the settings' capabilities intersected with the adapter's

    bool operator==(const InferenceProvenance&) const = default;
};

struct InferenceResult {
    ModelOutput output;
    TurnState nextState;
    InferenceTiming timing;
    InferenceProvenance provenance;
};

// Runs one adapter turn over a transport, with timing and provenance. Holds no state between
// turns; several turns may run at once.
class InferenceOrchestrator {
public:
    // `clock` times the phases (monotonic); it also offers the wall time to callers.
    explicit InferenceOrchestrator(std::shared_ptr<InferenceTransport> transport,
                                   std::shared_ptr<Clock> clock = Clock::system());

    const std::shared_ptr<InferenceTransport>& transport() const { return transport_; }
    WallTime now() const { return clock_->wallNow(); }

    // Skips with capabilityUnsatisfied when `required` is not inside the settings' and the
    // adapter's common capabilities, before anything else; then with unavailable when the
    // transport cannot serve, before the adapter assembles. Then assembles, sends (inside the
    // conversation when one is given), parses and threads the state. Adapter and transport
    // errors come back unchanged; nothing is retried or logged. Blocks: call off the main thread.
    [[nodiscard]] std::expected<InferenceResult, InferenceFailure> run(const ModelAdapter& adapter,
                                                         const InferenceObservation& observation,
                                                         const ResolvedSettings& settings,
                                                         const ParseContext& parseContext,
                                                         const TurnState& previousState, CapabilitySet required,
                                                         const std::optional<ConversationToken>& conversation,
                                                         std::stop_token stop = {}) const;

private:
    std::shared_ptr<InferenceTransport> transport_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace quorlane
