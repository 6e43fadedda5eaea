#pragma once

#include "dictation/MicrophoneLevelSample.hpp"

namespace quorlane {

// The health verdict on the microphone input.
struct MicrophoneInputState {
    enum class Kind {
        live,     // audio arriving and audible (or not silent for long)
        silent,   // audio arriving but inaudible for a while
        waiting,  // no audio yet
        stalled,  // audio stopped arriving
    };
    Kind kind = Kind::waiting;
    MicrophoneLevelSample sample{};  // live and silent

    static MicrophoneInputState live(const MicrophoneLevelSample& s) { return {Kind::live, s}; }
    static MicrophoneInputState silent(const MicrophoneLevelSample& s) { return {Kind::silent, s}; }
    static MicrophoneInputState waiting() { return {}; }
    static MicrophoneInputState stalled() { return {Kind::stalled, {}}; }

    bool operator==(const MicrophoneInputState& other) const {
        if (kind != other.kind) return false;
        return (kind != Kind::live && kind != Kind::silent) || sample == other.sample;
    }
};

}  // namespace quorlane
