#include "kit/inference/InferenceTransport.hpp"

namespace quorlane {

std::string InferenceError::description() const {
    switch (kind) {
        case Kind::client: return clientError.description();
        case Kind::runtime: return message;
        case Kind::cancelled: return "cancelled";
    }
    return {};
}

InferenceTransportFactory noInferenceTransport() {
    return [](const std::string&, ModelModality) -> std::shared_ptr<InferenceTransport> { return nullptr; };
}

}  // namespace quorlane
