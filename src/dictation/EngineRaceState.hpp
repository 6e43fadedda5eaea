#pragma once

namespace quorlane {

// One engine's state while several engines transcribe the same clip: `running`, then exactly one
// of the other three. Seconds are counted from the start of the race.
struct EngineRaceState {
    enum class Kind {
        finished,  // returned text that is not blank after hygiene
        empty,     // returned, but nothing was left after hygiene
        running,
        failed,    // failed, or dropped because it was not ready
    };

    Kind kind = Kind::running;
    double seconds = 0;  // finished and empty

    static EngineRaceState finished(double seconds) { return {Kind::finished, seconds}; }
    static EngineRaceState empty(double seconds) { return {Kind::empty, seconds}; }
    static EngineRaceState running() { return {Kind::running, 0}; }
    static EngineRaceState failed() { return {Kind::failed, 0}; }

    bool operator==(const EngineRaceState& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::finished || kind == Kind::empty) return seconds == other.seconds;
        return true;
    }
};

}  // namespace quorlane
