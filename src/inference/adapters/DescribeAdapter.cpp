/*
 * Turns a window snapshot into a request that holds just a system prompt, an image and a token
 * limit, and turns the reply text into a WindowDescription. No state passes between the two steps.
 */
#include "inference/adapters/DescribeAdapter.hpp"

#include "base/Text.hpp"

namespace quorlane {

const ModelAdapterSpec& DescribeAdapter::adapterSpec() {
    static const ModelAdapterSpec spec{"vlm.describe", "Window Describe VLM", ModelModality::vision,
                                       CapabilitySet::describe, false, false};
    return spec;
}

std::expected<WireRequest, InferenceFailure> DescribeAdapter::assemblePrompt(const InferenceObservation& observation,
                                                                             const ResolvedSettings& settings) const {
    const auto* window = observation.asWindow();
    // An observation of another kind and a window whose image is not held as PNG give different
    // errors, so a caller can tell them apart.
    if (!window) return std::unexpected(AdapterError::wrongObservation);
    const auto* png = window->image.handle.asPng();
    if (!png) return std::unexpected(AdapterError::unsupportedImage);
    WireRequest request;
    request.systemPrompt = settings.systemPrompt;
    request.image = png->bytes;
    request.maxTokens = settings.maxTokens;
    return request;
}

std::expected<ModelOutput, InferenceFailure> DescribeAdapter::parse(const WireResponse& response,
                                                                    const ParseContext&) const {
    std::string text = Text::trimWhitespaceAndNewlines(response.rawText);
    // Must be computed before the next line moves the text away.
    const double confidence = text.empty() ? 0.0 : 0.8;
    return ModelOutput::text(WindowDescription{std::move(text), confidence});
}

}  // namespace quorlane
