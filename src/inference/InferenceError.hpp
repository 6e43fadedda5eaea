#pragma once

#include <string>

#include "inference/CapabilitySet.hpp"

namespace quorlane {

// Why the orchestrator did not run a turn.
struct InferenceSkipReason {
    enum class Kind {
        capabilityUnsatisfied,  // the caller required what the settings and adapter do not both offer
        unavailable,            // the transport cannot serve a turn now
    };

    Kind kind = Kind::unavailable;
    CapabilitySet required;  // capabilityUnsatisfied only
    CapabilitySet have;      // capabilityUnsatisfied only

    static InferenceSkipReason capabilityUnsatisfied(CapabilitySet required, CapabilitySet have) {
        return {Kind::capabilityUnsatisfied, required, have};
    }
    static InferenceSkipReason unavailable() { return {Kind::unavailable, {}, {}}; }

    // Same case and, for capabilityUnsatisfied, the same two sets.
    bool operator==(const InferenceSkipReason& other) const {
        if (kind != other.kind) return false;
        return kind != Kind::capabilityUnsatisfied || (required == other.required && have == other.have);
    }
};

// The orchestrator's own failure: a skipped turn.
struct InferenceError {
    InferenceSkipReason reason;

    static InferenceError skipped(InferenceSkipReason reason) { return {reason}; }

    // "skipped(unavailable)" or "skipped(capabilityUnsatisfied(required: 2, have: 1))".
    std::string description() const;

    bool operator==(const InferenceError&) const = default;
};

}  // namespace quorlane
