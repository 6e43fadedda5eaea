#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "inference/InferenceOrchestrator.hpp"
#include "search/WindowDescribing.hpp"

namespace quorlane {

// The window-search describer over any transport and adapter: one orchestrator turn per window.
// Preparation, availability and idle unloading are entirely the transport's. Immutable; safe to
// use from several threads when the transport is.
class OrchestratorDescriber final : public WindowDescribing {
public:
    OrchestratorDescriber(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
                          std::int64_t maxTokens, std::string label, std::shared_ptr<Clock> clock = Clock::system());

    std::string label() const override { return label_; }
    bool prepare(std::stop_token stop) override;
    bool isAvailable() override;
    // describeTurn with the failure reduced to its description.
    [[nodiscard]]
    std::expected<WindowDescription, WindowDescribeError> describe(const CapturedImage& image, const std::string& prompt,
                                                                  std::stop_token stop) override;
    void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) override;

    // One turn with the prompt as system prompt, this describer's token limit, one image and
    // only the describe capability. An output other than text gives an empty description with
    // confidence 0. Skips, adapter and transport errors come back as they were raised.
    [[nodiscard]] std::expected<WindowDescription, InferenceFailure> describeTurn(const CapturedImage& image,
                                                                    const std::string& prompt,
                                                                    std::stop_token stop = {}) const;

    const std::shared_ptr<InferenceTransport>& transport() const { return transport_; }
    const std::shared_ptr<const ModelAdapter>& adapter() const { return adapter_; }
    std::int64_t maxTokens() const { return maxTokens_; }

private:
    std::string label_;
    std::shared_ptr<InferenceTransport> transport_;
    std::shared_ptr<const ModelAdapter> adapter_;
    std::int64_t maxTokens_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace quorlane
