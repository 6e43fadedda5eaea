#pragma once

#include <string>
#include <utility>
#include <variant>

#include "kit/support/OpenAIClientError.hpp"

namespace quorlane {

// Any failure of a model turn, kept as the type that raised it.
struct InferenceFailure {
    using Value = std::variant<OpenAIClientError>;
    Value value;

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
