#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/Clock.hpp"
#include "inference/ConversationToken.hpp"
#include "inference/InferenceFailure.hpp"
#include "inference/WireRequest.hpp"
#include "inference/WireResponse.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "models/ModelLifecyclePolicy.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

// The one road to a language or vision-language model: carries a request to it and answers the
// reply, and reports whether the model is ready, prepares it, lets it unload when idle and can
// keep a conversation. Every call but `label` may block: make them off the main thread. Callers
// hold transports by shared_ptr, so work that outlives them keeps its transport alive.
class InferenceTransport {
public:
    virtual ~InferenceTransport() = default;

    // A short name for provenance records.
    virtual std::string label() const = 0;
    // One model turn.
    [[nodiscard]]
    virtual std::expected<WireResponse, InferenceFailure> infer(const WireRequest& request, std::stop_token stop = {}) = 0;

    // Makes the model ready (load or download); true when it is. The default has nothing to do.
    virtual bool prepare(std::stop_token stop = {});
    // As prepare(), reporting progress. The default reports one `loading` step with no figures.
    virtual bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {});
    // Whether a turn can run now.
    virtual bool isAvailable();
    // Unloads what has been idle longer than the policy allows, judged at `now`.
    virtual void idleSweep(const ModelLifecyclePolicy& policy, WallTime now);
    // Starts a conversation kept on the transport's side; none when it keeps none.
    virtual std::optional<ConversationToken> openConversation(std::int64_t maxTokens);
    // One turn inside a conversation. The default ignores the token.
    [[nodiscard]] virtual std::expected<WireResponse, InferenceFailure> infer(const WireRequest& request,
                                                                const ConversationToken& conversation,
                                                                std::stop_token stop = {});
    virtual void closeConversation(const ConversationToken& conversation);
};

// Makes a transport for an on-device model id and slot; none when the build has no runtime for it.
using InferenceTransportFactory =
    std::function<std::shared_ptr<InferenceTransport>(std::string_view modelID, ModelModality modality)>;

// The factory of a build without on-device runtimes: never a transport, so only endpoints serve.
std::shared_ptr<InferenceTransport> noInferenceTransport(std::string_view modelID, ModelModality modality);

}  // namespace quorlane
