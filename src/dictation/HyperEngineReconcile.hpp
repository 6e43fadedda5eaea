#pragma once

#include <vector>

#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// How the engines raced in the multi-engine mode change when the wanted set changes, so that
// engines already built (with their loaded models) are kept.
namespace HyperEngineReconcile {

struct Plan {
    std::vector<SpeechToTextBackend> order;  // the race, exactly the desired list
    std::vector<SpeechToTextBackend> add;    // desired, and served by no current engine
    std::vector<SpeechToTextBackend> drop;   // current, and no longer desired

    // A reordering alone is not a membership change.
    bool hasMembershipChange() const { return !add.empty() || !drop.empty(); }

    bool operator==(const Plan&) const = default;
};

[[nodiscard]]
Plan plan(const std::vector<SpeechToTextBackend>& desired, const std::vector<SpeechToTextBackend>& current);

}  // namespace HyperEngineReconcile

}  // namespace quorlane
