#pragma once

#include <string_view>
#include <utility>

#include "geometry/Rect.hpp"

namespace quorlane {

// The result of one frame write.
struct WindowCommitOutcome {
    enum class Kind {
        adjusted,  // accepted, but the window took `actualFrame` instead
        applied,
        rejected,
        timedOut,  // the window's owner did not answer in time
    };

    Kind kind = Kind::applied;
    Rect actualFrame;  // adjusted only

    static constexpr WindowCommitOutcome adjusted(Rect actual) { return {Kind::adjusted, actual}; }
    static constexpr WindowCommitOutcome applied() { return {Kind::applied, {}}; }
    static constexpr WindowCommitOutcome rejected() { return {Kind::rejected, {}}; }
    static constexpr WindowCommitOutcome timedOut() { return {Kind::timedOut, {}}; }

    constexpr bool succeeded() const { return kind == Kind::applied || kind == Kind::adjusted; }

    // The case name, as log lines show it.
    constexpr std::string_view text() const {
        switch (kind) {
            case Kind::adjusted: return "adjusted";
            case Kind::applied: return "applied";
            case Kind::rejected: return "rejected";
            case Kind::timedOut: return "timedOut";
        }
        std::unreachable();
    }

    constexpr bool operator==(const WindowCommitOutcome& other) const {
        return kind == other.kind && (kind != Kind::adjusted || actualFrame == other.actualFrame);
    }
};

}  // namespace quorlane
