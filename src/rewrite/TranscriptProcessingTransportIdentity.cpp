/*
 * Reduces a rewrite configuration to the fields its transport depends on, and hashes them so that
 * the identity can serve as a key.
 */
#include "rewrite/TranscriptProcessingTransportIdentity.hpp"

#include <string_view>

#include "base/Hashing.hpp"

namespace quorlane {

TranscriptProcessingTransportIdentity::TranscriptProcessingTransportIdentity(
    const TranscriptProcessingConfiguration& configuration) {
    const auto valid = configuration.validated();
    backend = valid.backend;
    // Fields the chosen backend does not use keep their defaults. Two on-device configurations
    // that differ only in time-out therefore compare equal.
    switch (valid.backend) {
        case TranscriptProcessingConfiguration::Backend::mlx: modelID = valid.modelID; break;
        case TranscriptProcessingConfiguration::Backend::localAPI:
        case TranscriptProcessingConfiguration::Backend::remoteAPI:
            api = valid.api;
            timeout = valid.timeout;
            break;
    }
}

}  // namespace quorlane

std::size_t std::hash<quorlane::TranscriptProcessingTransportIdentity>::operator()(
    const quorlane::TranscriptProcessingTransportIdentity& v) const noexcept {
    using namespace quorlane;
    // The hash covers the same four fields as the defaulted equality; a field added to the struct
    // belongs here too.
    std::size_t seed = std::hash<std::string_view>{}(enumName(v.backend));
    hashValue(seed, v.modelID);
    hashValue(seed, v.api);
    hashCombine(seed, hashDouble(v.timeout));
    return seed;
}
