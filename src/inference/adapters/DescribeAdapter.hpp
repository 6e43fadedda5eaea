#pragma once

#include "inference/ModelAdapter.hpp"

namespace quorlane {

// Asks a vision-language model to describe one window snapshot for the search index: the
// describe prompt goes as the system message and the user turn carries only the image.
class DescribeAdapter final : public ModelAdapter {
public:
    // "vlm.describe", "Window Describe VLM", vision, [describe], stateless, no native tools.
    static const ModelAdapterSpec& adapterSpec();

    const ModelAdapterSpec& spec() const override { return adapterSpec(); }
    // Serves window observations held as PNG bytes.
    [[nodiscard]] std::expected<WireRequest, InferenceFailure> assemblePrompt(const InferenceObservation& observation,
                                                                const ResolvedSettings& settings) const override;
    // The reply trimmed of white space and line ends, confidence 0.8; an empty reply gives an
    // empty description with confidence 0. Never fails.
    [[nodiscard]] std::expected<ModelOutput, InferenceFailure> parse(const WireResponse& response,
                                                       const ParseContext& context) const override;
};

}  // namespace quorlane
