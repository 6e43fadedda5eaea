#pragma once

#include <string>
#include <utility>

#include "agent/PlanningError.hpp"

namespace quorlane {

// Why a plan request produced no plan: a planner's own error, the task's cancellation, or any
// other failure with its description.
struct PlanFailure {
    enum class Kind {
        planning,
        cancelled,
        other,
    };

    Kind kind = Kind::other;
    PlanningError planning;   // planning only
    std::string description;  // other only

    static PlanFailure fromPlanning(PlanningError error) { return {Kind::planning, std::move(error), {}}; }
    static PlanFailure cancelled() { return {Kind::cancelled, {}, {}}; }
    static PlanFailure other(std::string description) { return {Kind::other, {}, std::move(description)}; }

    // The error's text as the loop reports it.
    std::string text() const {
        switch (kind) {
            case Kind::planning: return planning.description();
            case Kind::cancelled: return "cancelled";
            case Kind::other: return description;
        }
        std::unreachable();
    }

    bool operator==(const PlanFailure&) const = default;
};

}  // namespace quorlane
