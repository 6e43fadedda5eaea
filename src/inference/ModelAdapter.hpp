#pragma once

#include <expected>
#include <string>

#include "inference/CapabilitySet.hpp"
#include "inference/InferenceFailure.hpp"
#include "inference/InferenceObservation.hpp"
#include "inference/ModelOutput.hpp"
#include "inference/ParseContext.hpp"
#include "inference/ResolvedSettings.hpp"
#include "inference/TurnState.hpp"
#include "inference/WireRequest.hpp"
#include "inference/WireResponse.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

// The fixed description of an adapter.
struct ModelAdapterSpec {
    std::string id;
    std::string displayName;
    ModelModality modality = ModelModality::vision;
    CapabilitySet capabilities;
    bool isStateful = false;           // threads a TurnState through threadState
    bool supportsNativeTools = false;  // offers function tools and reads tool calls

    bool operator==(const ModelAdapterSpec&) const = default;
};

// Knows one model family: how to prompt it for an observation and how to read its replies.
// Adapters are immutable; their operations are quick and never block.
class ModelAdapter {
public:
    virtual ~ModelAdapter() = default;

    // The same value for every instance of an adapter type.
    virtual const ModelAdapterSpec& spec() const = 0;
    // Fails with AdapterError::wrongObservation for an observation case it does not serve,
    // AdapterError::unsupportedImage for an image it cannot send, or its own errors.
    [[nodiscard]]
    virtual std::expected<WireRequest, InferenceFailure> assemblePrompt(const InferenceObservation& observation,
                                                                        const ResolvedSettings& settings) const = 0;
    // Fails with AdapterError::missingMapping when it needs the context's mapping and there is
    // none, or its own reading errors.
    [[nodiscard]] virtual std::expected<ModelOutput, InferenceFailure> parse(const WireResponse& response,
                                                               const ParseContext& context) const = 0;
    // The state for the next turn; stateless adapters keep the previous one.
    virtual TurnState threadState(const TurnState& previous, const ModelOutput& /*output*/) const { return previous; }

    CapabilitySet capabilities() const { return spec().capabilities; }
};

}  // namespace quorlane
