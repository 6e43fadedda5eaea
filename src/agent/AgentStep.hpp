/*
 * Records one progress event of an agent run as a flat struct: the kind tells which of the other
 * fields carry meaning. The static factories set the kind and the fields that belong to it,
 * leaving the rest at their defaults. Readers should therefore look at the kind first.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Size.hpp"

namespace quorlane {

// A progress event of one agent run.
struct AgentStep {
    enum class Kind {
        observed,       // pixelSize, windowCount
        planned,        // previews
        plannerFailed,  // text
        gated,          // action, decision
        verified,       // confirmed, detail
        finished,       // steps, results
    };

    // Must stay the first member: the factories write AgentStep s{Kind::observed} and the like,
    // which fills the first member and defaults the others.
    Kind kind = Kind::finished;
    Size pixelSize;
    std::int64_t windowCount = 0;
    std::vector<std::string> previews;
    std::string text;  // plannerFailed's text, gated's action or verified's detail
    std::string decision;
    bool confirmed = false;
    std::int64_t steps = 0;
    std::int64_t results = 0;

    static AgentStep observed(Size pixelSize, std::int64_t windowCount) {
        AgentStep s{Kind::observed};
        s.pixelSize = pixelSize;
        s.windowCount = windowCount;
        return s;
    }
    static AgentStep planned(std::vector<std::string> previews) {
        AgentStep s{Kind::planned};
        s.previews = std::move(previews);
        return s;
    }
    static AgentStep plannerFailed(std::string text) {
        AgentStep s{Kind::plannerFailed};
        s.text = std::move(text);
        return s;
    }
    // The action's text goes into the shared text field, the decision into its own.
    static AgentStep gated(std::string action, std::string decision) {
        AgentStep s{Kind::gated};
        s.text = std::move(action);
        s.decision = std::move(decision);
        return s;
    }
    // A false here means "not confirmed"; in a step of another kind, false is merely the default.
    static AgentStep verified(bool confirmed, std::string detail) {
        AgentStep s{Kind::verified};
        s.confirmed = confirmed;
        s.text = std::move(detail);
        return s;
    }
    static AgentStep finished(std::int64_t steps, std::int64_t results) {
        AgentStep s{Kind::finished};
        s.steps = steps;
        s.results = results;
        return s;
    }

    // One line for tests and logs: "gated(left click @ (1, 2), allow)".
    std::string description() const;
};

}  // namespace quorlane
