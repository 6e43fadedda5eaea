/*
 * Runs one image-and-prompt turn through an inference orchestrator and turns its outcome into a
 * window description. describe calls describeTurn and flattens a failure to its text, while
 * describeTurn builds the settings, refuses a missing adapter before an orchestrator is built, and
 * reads the text output. The readiness and sweep calls go straight to the transport; with a null
 * transport they answer false or do nothing.
 */
#include "search/OrchestratorDescriber.hpp"

namespace quorlane {

OrchestratorDescriber::OrchestratorDescriber(std::shared_ptr<InferenceTransport> transport,
                                             std::shared_ptr<const ModelAdapter> adapter, std::int64_t maxTokens,
                                             std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)),
      transport_(std::move(transport)),
      adapter_(std::move(adapter)),
      maxTokens_(maxTokens),
      clock_(std::move(clock)) {}

bool OrchestratorDescriber::prepare(std::stop_token stop) { return transport_ && transport_->prepare(stop); }

bool OrchestratorDescriber::isAvailable() { return transport_ && transport_->isAvailable(); }

void OrchestratorDescriber::idleSweep(const ModelLifecyclePolicy& policy, WallTime now) {
    if (transport_) transport_->idleSweep(policy, now);
}

std::expected<WindowDescription, InferenceFailure> OrchestratorDescriber::describeTurn(const CapturedImage& image,
                                                                                       const std::string& prompt,
                                                                                       std::stop_token stop) const {
    // The prompt, token limit and capability stand both here and in the single layer below, so the
    // turn gets the same values whichever of the two resolve takes them from. The initialisers are
    // positional and must follow the member order of ResolvedSettings.
    const ResolvedSettings defaults{prompt, maxTokens_, std::nullopt, 1, std::nullopt, CapabilitySet::describe,
                                    std::nullopt};
    SettingsOverride layer;
    layer.systemPrompt = prompt;
    layer.maxTokens = maxTokens_;
    layer.allowedCapabilities = CapabilitySet::describe;
    const ResolvedSettings settings = resolve({layer}, defaults);

    // A describer built without an adapter has nothing that can describe.
    if (!adapter_)
        return std::unexpected(
            InferenceError::skipped(InferenceSkipReason::capabilityUnsatisfied(CapabilitySet::describe, {})));

    // Built for this call alone, and the turn starts from TurnState::empty(), so the describer
    // keeps nothing from one window to the next; only the transport and clock are shared.
    const InferenceOrchestrator orchestrator(transport_, clock_);
    auto result = orchestrator.run(*adapter_, InferenceObservation::window(image), settings,
                                   ParseContext{ModelCoordinateSpace::imagePixels(), std::nullopt}, TurnState::empty(),
                                   CapabilitySet::describe, std::nullopt, stop);
    if (!result) return std::unexpected(std::move(result.error()));
    if (const auto* text = result->output.asText()) return *text;
    // Still a success to the caller, who must look at the text or the confidence to notice that
    // nothing was described.
    return WindowDescription{"", 0};
}

std::expected<WindowDescription, WindowDescribeError> OrchestratorDescriber::describe(const CapturedImage& image,
                                                                                      const std::string& prompt,
                                                                                      std::stop_token stop) {
    auto description = describeTurn(image, prompt, stop);
    // The kind of failure is lost here; a caller that must tell a skip from a transport error has
    // to use describeTurn.
    if (!description) return std::unexpected(WindowDescribeError{description.error().description()});
    return std::move(*description);
}

}  // namespace quorlane
