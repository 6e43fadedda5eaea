#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "base/Clock.hpp"
#include "base/EnumNames.hpp"

namespace quorlane {

// Decides from one RMS reading per capture buffer (linear full scale) when speech began and when a
// recording should end: after enough silence that follows enough speech, or at the maximum length.
// An adaptive noise floor raises the thresholds in a noisy room and lowers them in a quiet one.
// A plain value: the owner supplies the time of each reading and serialises the calls. It does a
// handful of float operations per call and never allocates, so it runs on the audio thread.
class VoiceActivityDetector {
public:
    enum class StopReason { silence, maxClip };

    struct Config {
        float onsetRMS = 0;         // lowest level that counts as speech onset
        double silenceHangover = 0;  // seconds of silence before a stop
        double maxClip = 0;          // longest recording in seconds, from startedAt
        double minSpeech = 0;        // shortest span in seconds from speech onset to the stop
        float speechFactor = 0;      // noise-floor multiplier of the onset threshold
        float silenceFactor = 0;     // noise-floor multiplier of the silence threshold

        bool operator==(const Config&) const = default;
    };

    struct State {
        enum class Kind { trailingSilence, finished, idle, speaking };
        Kind kind = Kind::idle;
        MonotonicTime since{};  // trailingSilence: when the current silence began
        StopReason reason = StopReason::silence;  // finished

        static State trailingSilence(MonotonicTime since) { return {Kind::trailingSilence, since, {}}; }
        static State finished(StopReason reason) { return {Kind::finished, {}, reason}; }
        static State idle() { return {}; }
        static State speaking() { return {Kind::speaking, {}, {}}; }

        bool operator==(const State& other) const {
            if (kind != other.kind) return false;
            if (kind == Kind::trailingSilence) return since == other.since;
            if (kind == Kind::finished) return reason == other.reason;
            return true;
        }
    };

    struct Decision {
        enum class Kind { stopped, waiting, listening };
        Kind kind = Kind::waiting;
        StopReason reason = StopReason::silence;  // stopped

        static Decision stopped(StopReason reason) { return {Kind::stopped, reason}; }
        static Decision waiting() { return {Kind::waiting, {}}; }    // no speech heard yet
        static Decision listening() { return {Kind::listening, {}}; }  // speech heard, recording goes on

        bool operator==(const Decision& other) const {
            return kind == other.kind && (kind != Kind::stopped || reason == other.reason);
        }
    };

    VoiceActivityDetector(Config config, MonotonicTime startedAt) : config_(config), startedAt_(startedAt) {}

    // One reading per capture buffer, in time order.
    Decision process(float rms, MonotonicTime at);

    const State& state() const { return state_; }
    const Config& config() const { return config_; }
    MonotonicTime startedAt() const { return startedAt_; }
    std::optional<MonotonicTime> speechStartedAt() const { return speechStartedAt_; }
    // Negative until the first reading.
    float noiseFloor() const { return noiseFloor_; }

    static float onsetThreshold(float noiseFloor, const Config& config);
    static float silenceThreshold(float noiseFloor, const Config& config);

private:
    void updateNoiseFloor(float rms);

    State state_;
    Config config_;
    MonotonicTime startedAt_;
    std::optional<MonotonicTime> speechStartedAt_;
    float noiseFloor_ = -1.0f;
};

template <>
struct EnumNames<VoiceActivityDetector::StopReason> {
    static constexpr std::array<std::pair<VoiceActivityDetector::StopReason, std::string_view>, 2> entries{{
        {VoiceActivityDetector::StopReason::silence, "silence"},
        {VoiceActivityDetector::StopReason::maxClip, "maxClip"},
    }};
};

}  // namespace quorlane
