/*
 * Reduces a rewrite configuration to the fields its backend uses; the others keep their defaults,
 * so changing an unused one leaves two identities equal.
 */
#include "kit/stt/TranscriptProcessingTransportIdentity.hpp"

namespace quorlane {

TranscriptProcessingTransportIdentity::TranscriptProcessingTransportIdentity(
    const TranscriptProcessingConfiguration& configuration)
    : backend(configuration.backend) {
    if (backend == TranscriptProcessingConfiguration::Backend::mlx) {
        modelID = configuration.modelID;
    } else {
        api = configuration.api;
        timeout = configuration.timeout;
    }
}

}  // namespace quorlane
