/*
 * Supplies the default behaviour of a transport that is always ready and keeps no conversations,
 * so a simple one need only implement its label and the plain infer().
 */
#include "inference/InferenceTransport.hpp"

namespace quorlane {

bool InferenceTransport::prepare(std::stop_token) { return true; }

bool InferenceTransport::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    // Reported before the work starts, so a listener hears something even if preparing takes long.
    onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::loading, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    // A virtual call: a transport that overrides only the plain prepare() is still prepared
    // through this overload.
    return prepare(stop);
}

bool InferenceTransport::isAvailable() { return true; }

void InferenceTransport::idleSweep(const ModelLifecyclePolicy&, WallTime) {}

std::optional<ConversationToken> InferenceTransport::openConversation(std::int64_t) { return std::nullopt; }

std::expected<WireResponse, InferenceFailure> InferenceTransport::infer(const WireRequest& request,
                                                                        const ConversationToken&, std::stop_token stop) {
    return infer(request, stop);
}

void InferenceTransport::closeConversation(const ConversationToken&) {}

// The orchestrator accepts a null transport and skips its turns as unavailable.
std::shared_ptr<InferenceTransport> noInferenceTransport(std::string_view, ModelModality) { return nullptr; }

}  // namespace quorlane
