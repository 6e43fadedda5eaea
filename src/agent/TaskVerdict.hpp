#pragma once

#include <string>
#include <vector>

#include "agent/ActionResult.hpp"

namespace quorlane {

// How an orchestrated task ended, judged by the words of its last note.
struct TaskVerdict {
    enum class Kind {
        accepted,
        rejected,
        needsMore,
        noTarget,
    };

    Kind kind = Kind::noTarget;
    std::string note;  // the note that decided it; empty for noTarget

    static TaskVerdict accepted(std::string note) { return {Kind::accepted, std::move(note)}; }
    static TaskVerdict rejected(std::string note) { return {Kind::rejected, std::move(note)}; }
    static TaskVerdict needsMore(std::string note) { return {Kind::needsMore, std::move(note)}; }
    static TaskVerdict noTarget() { return {Kind::noTarget, {}}; }

    // Only the last result counts: "done" notes are accepted unless they tell of an
    // impossibility (rejected) or of something missing or unfinished (needs more); other notes
    // are rejected for planner errors, refusals and missing observations, else need more.
    static TaskVerdict classify(const std::vector<ActionResult>& transcript);

    bool operator==(const TaskVerdict&) const = default;
};

}  // namespace quorlane
