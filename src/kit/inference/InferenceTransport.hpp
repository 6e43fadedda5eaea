#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "kit/features/ModelModality.hpp"
#include "kit/inference/WireRequest.hpp"
#include "kit/inference/WireResponse.hpp"
#include "kit/support/OpenAIClientError.hpp"

namespace quorlane {

// Why a model turn failed: an endpoint client's error, or a runtime's own failure described in
// words. Neither carries a URL, a header or a key.
struct InferenceError {
    enum class Kind {
        client,     // the OpenAI-compatible client failed
        runtime,    // another transport failed; `message` says how
        cancelled,  // the caller asked to stop
    };
    Kind kind = Kind::runtime;
    OpenAIClientError clientError;
    std::string message;

    static InferenceError client(OpenAIClientError error) { return {Kind::client, std::move(error), {}}; }
    static InferenceError runtime(std::string message) { return {Kind::runtime, {}, std::move(message)}; }
    static InferenceError cancelled() { return {Kind::cancelled, {}, {}}; }

    bool isCancellation() const {
        return kind == Kind::cancelled || (kind == Kind::client && clientError.isCancellation());
    }
    // A short text for logs and status lines.
    std::string description() const;

    bool operator==(const InferenceError&) const = default;
};

// The one road to a language or vision-language model. Calls block: make them off the main
// thread; a stop request should end a turn soon. Implementations accept concurrent calls.
class InferenceTransport {
public:
    virtual ~InferenceTransport() = default;

    // A short name for logs and provenance ("remote-transcript").
    virtual std::string label() const = 0;
    // One model turn.
    virtual std::expected<WireResponse, InferenceError> infer(const WireRequest& request, std::stop_token stop = {}) = 0;
    // Makes the model ready (loads or downloads it); true when it is.
    virtual bool prepare(std::stop_token /*stop*/ = {}) { return true; }
    // Whether a turn can run now; an on-device transport may answer false.
    virtual bool isAvailable(std::stop_token /*stop*/ = {}) { return true; }
};

// Builds the transport of an on-device model for a modality, or none.
using InferenceTransportFactory =
    std::function<std::shared_ptr<InferenceTransport>(const std::string& modelID, ModelModality modality)>;

// The factory of this build, which has no on-device runtime: it answers none for everything.
InferenceTransportFactory noInferenceTransport();

}  // namespace quorlane
