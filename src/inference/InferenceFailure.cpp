/*
 * Answers questions about a failure without the caller having to know which error type it holds.
 */
#include "inference/InferenceFailure.hpp"

namespace quorlane {

bool InferenceFailure::isCancellation() const {
    // Only a transport error can count as a cancellation; the other alternatives give false.
    const auto* client = as<OpenAIClientError>();
    return client && client->isCancellation();
}

std::string InferenceFailure::description() const {
    struct Describe {
        std::string operator()(const InferenceError& e) const { return e.description(); }
        std::string operator()(AdapterError e) const { return std::string(adapterErrorName(e)); }
        std::string operator()(const PlanningError& e) const { return e.description(); }
        std::string operator()(const OpenAIClientError& e) const { return e.description(); }
    };
    // std::visit needs a call for each alternative, so a type added to the variant needs an
    // overload here.
    return std::visit(Describe{}, value);
}

}  // namespace quorlane
