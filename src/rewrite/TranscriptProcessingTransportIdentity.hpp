#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "net/APIEndpointConfig.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"

namespace quorlane {

// What the rewrite's inference transport is built from. For the on-device backend only the model
// id counts; for the endpoint backends only the endpoint and the time-out. Prompts, presets,
// sampling and token limits are not part of it.
struct TranscriptProcessingTransportIdentity {
    TranscriptProcessingConfiguration::Backend backend = TranscriptProcessingConfiguration::Backend::mlx;
    std::string modelID;     // empty for the endpoint backends
    APIEndpointConfig api;   // empty for the on-device backend
    double timeout = 0;      // seconds; 0 for the on-device backend

    // Read from the validated section.
    explicit TranscriptProcessingTransportIdentity(const TranscriptProcessingConfiguration& configuration);

    bool operator==(const TranscriptProcessingTransportIdentity&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TranscriptProcessingTransportIdentity> {
    std::size_t operator()(const quorlane::TranscriptProcessingTransportIdentity& value) const noexcept;
};
