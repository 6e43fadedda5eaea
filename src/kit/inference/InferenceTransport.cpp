/*
 * Supplies the defaults for a transport that is always ready, and a factory that returns null.
 */
#include "kit/inference/InferenceTransport.hpp"

namespace quorlane {

bool InferenceTransport::prepare(std::stop_token) { return true; }

bool InferenceTransport::isAvailable() { return true; }

std::shared_ptr<InferenceTransport> noInferenceTransport(std::string_view, ModelModality) { return nullptr; }

}  // namespace quorlane
