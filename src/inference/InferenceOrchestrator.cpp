/*
 * Takes one turn through its steps: the checks, the adapter's prompt, the transport's reply, the
 * adapter's parse and the next state. A step that fails ends the turn at once, so later steps only
 * see complete values. What a turn needs arrives as arguments and what it yields leaves in the
 * result.
 */
#include "inference/InferenceOrchestrator.hpp"

#include <chrono>

namespace quorlane {

namespace {

// Keeps fractions: 1500 microseconds give 1.5.
double milliseconds(MonotonicTime from, MonotonicTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

InferenceOrchestrator::InferenceOrchestrator(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<Clock> clock)
    : transport_(std::move(transport)), clock_(std::move(clock)) {}

std::expected<InferenceResult, InferenceFailure> InferenceOrchestrator::run(
    const ModelAdapter& adapter, const InferenceObservation& observation, const ResolvedSettings& settings,
    const ParseContext& parseContext, const TurnState& previousState, CapabilitySet required,
    const std::optional<ConversationToken>& conversation, std::stop_token stop) const {
    // Also recorded in the provenance, so it shows what was available and not merely what was
    // required.
    const CapabilitySet have = settings.capabilities & adapter.spec().capabilities;
    if (!have.contains(required))
        return std::unexpected(InferenceError::skipped(InferenceSkipReason::capabilityUnsatisfied(required, have)));
    // A missing transport is one that can serve nothing.
    if (!transport_ || !transport_->isAvailable()) return std::unexpected(InferenceError::skipped(InferenceSkipReason::unavailable()));

    // Started after the checks, so they are not timed. Neighbouring phases share a reading, which
    // leaves no gap between them.
    const auto t0 = clock_->now();
    auto request = adapter.assemblePrompt(observation, settings);
    if (!request) return std::unexpected(std::move(request.error()));
    const auto t1 = clock_->now();

    auto response = conversation ? transport_->infer(*request, *conversation, stop) : transport_->infer(*request, stop);
    if (!response) return std::unexpected(std::move(response.error()));
    const auto t2 = clock_->now();

    auto output = adapter.parse(*response, parseContext);
    if (!output) return std::unexpected(std::move(output.error()));
    const auto t3 = clock_->now();

    // Must come before the next statement, which moves the output away.
    TurnState nextState = adapter.threadState(previousState, *output);
    return InferenceResult{std::move(*output), std::move(nextState),
                           InferenceTiming{milliseconds(t0, t1), milliseconds(t1, t2), milliseconds(t2, t3)},
                           InferenceProvenance{adapter.spec().id, transport_->label(), have}};
}

}  // namespace quorlane
