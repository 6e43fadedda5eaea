#pragma once

#include <string>

#include "kit/config/APIEndpointConfig.hpp"
#include "kit/config/TranscriptProcessingConfiguration.hpp"

namespace quorlane {

// What a rewrite transport is built from: the backend and, for the endpoints, the endpoint and
// the time-out, for the on-device backend the model. Prompts, sampling and presets are not part
// of it, so changing them keeps the transport.
struct TranscriptProcessingTransportIdentity {
    TranscriptProcessingConfiguration::Backend backend = TranscriptProcessingConfiguration::Backend::mlx;
    std::string modelID;  // mlx only
    APIEndpointConfig api;  // endpoints only
    double timeout = 0;     // endpoints only

    TranscriptProcessingTransportIdentity() = default;
    // From a validated configuration.
    explicit TranscriptProcessingTransportIdentity(const TranscriptProcessingConfiguration& configuration);

    bool operator==(const TranscriptProcessingTransportIdentity&) const = default;
};

}  // namespace quorlane
