#pragma once

#include <string>
#include <variant>

#include "agent/PlanningError.hpp"
#include "inference/AdapterError.hpp"
#include "inference/InferenceError.hpp"
#include "net/OpenAIClientError.hpp"

namespace quorlane {

// Any failure of a model turn, kept as the type that raised it: the orchestrator's skips, the
// adapters' errors (their own and the planners'), and the transports' errors. Nothing along the
// way wraps or rewrites them.
struct InferenceFailure {
    using Value = std::variant<InferenceError, AdapterError, PlanningError, OpenAIClientError>;
    Value value;

    InferenceFailure(InferenceError error) : value(error) {}
    InferenceFailure(AdapterError error) : value(error) {}
    InferenceFailure(PlanningError error) : value(std::move(error)) {}
    InferenceFailure(OpenAIClientError error) : value(std::move(error)) {}

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
    // The turn ended because its caller asked it to stop.
    bool isCancellation() const;
    // A short text for logs; never holds a key or a URL.
    std::string description() const;

    bool operator==(const InferenceFailure&) const = default;
};

}  // namespace quorlane
