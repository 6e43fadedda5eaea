#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "kit/features/ModelModality.hpp"
#include "kit/inference/InferenceFailure.hpp"
#include "kit/inference/WireRequest.hpp"
#include "kit/inference/WireResponse.hpp"

namespace quorlane {

// The one road to a language or vision-language model. Every call but `label` may block: make
// them off the main thread. Callers hold transports by shared_ptr, so work that outlives them
// keeps its transport alive.
class InferenceTransport {
public:
    virtual ~InferenceTransport() = default;

    // A short name for provenance records and logs.
    virtual std::string label() const = 0;
    // One model turn.
    virtual std::expected<WireResponse, InferenceFailure> infer(const WireRequest& request, std::stop_token stop = {}) = 0;

    // Makes the model ready (load or download); true when it is. The default has nothing to do.
    virtual bool prepare(std::stop_token stop = {});
    // Whether a turn can run now.
    virtual bool isAvailable();
};

// Makes a transport for an on-device model id and slot; none when the build has no runtime for it.
using InferenceTransportFactory =
    std::function<std::shared_ptr<InferenceTransport>(std::string_view modelID, ModelModality modality)>;

// The factory of a build without on-device runtimes: never a transport, so only endpoints serve.
std::shared_ptr<InferenceTransport> noInferenceTransport(std::string_view modelID, ModelModality modality);

}  // namespace quorlane
