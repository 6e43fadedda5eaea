/*
 * Renders a skipped turn as text, printing the two capability sets as raw numbers only when they
 * caused the skip.
 */
#include "inference/InferenceError.hpp"

namespace quorlane {

std::string InferenceError::description() const {
    if (reason.kind == InferenceSkipReason::Kind::unavailable) return "skipped(unavailable)";
    return "skipped(capabilityUnsatisfied(required: " + std::to_string(reason.required.rawValue) +
           ", have: " + std::to_string(reason.have.rawValue) + "))";
}

}  // namespace quorlane
