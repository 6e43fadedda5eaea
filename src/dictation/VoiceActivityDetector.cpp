/*
 * Follows a recording through idle, speaking and trailing silence to a finished state that it
 * never leaves. Each reading is compared with thresholds derived from a running noise floor, which
 * is learned while idle and during silence but held during speech. Time comes only from the
 * caller, and the length limit is tested before the level.
 */
#include "dictation/VoiceActivityDetector.hpp"

#include <algorithm>
#include <chrono>

#include "base/Clock.hpp"

namespace quorlane {

namespace {

constexpr double warmUpSeconds = 0.1;
constexpr float noiseFloorMinimum = 0.00001f;
// Limits how far noise can lift the onset threshold: with a speechFactor of 3 the noise term stops
// at 0.075.
constexpr float noiseFloorOnsetCap = 0.025f;

}  // namespace

float VoiceActivityDetector::onsetThreshold(float noiseFloor, const Config& config) {
    return std::max(config.onsetRMS, std::clamp(noiseFloor, 0.0f, noiseFloorOnsetCap) * config.speechFactor);
}

// Stays at or below 0.8 of the onset threshold, so a level wavering around onset does not flip
// between speech and silence. With onsetRMS 0.008, factors 3 and 1.6 and a floor of 0.01, onset is
// 0.03 and silence is min(0.024, max(0.0048, 0.016)) = 0.016.
float VoiceActivityDetector::silenceThreshold(float noiseFloor, const Config& config) {
    // Unlike the onset threshold, the floor term here is not capped.
    const float floorTerm = std::max(noiseFloor, 0.0f) * config.silenceFactor;
    return std::min(0.8f * onsetThreshold(noiseFloor, config), std::max(0.6f * config.onsetRMS, floorTerm));
}

void VoiceActivityDetector::updateNoiseFloor(float rms) {
    // Falls at once to a quieter reading, rises slowly towards louder ones.
    float floor = noiseFloor_;
    // The starting floor of -1 makes the first reading the floor as it is. Later, a floor of 0.01
    // and a reading of 0.03 give 0.011.
    if (rms < floor || floor < 0.0f)
        floor = rms;
    else
        floor = floor + (rms - floor) * 0.05f;
    if (floor <= noiseFloorMinimum) floor = noiseFloorMinimum;
    noiseFloor_ = floor;
}

VoiceActivityDetector::Decision VoiceActivityDetector::process(float rms, MonotonicTime at) {
    if (state_.kind == State::Kind::finished) return Decision::stopped(state_.reason);

    const double elapsed = secondsBetween(startedAt_, at);
    // Counted from startedAt_, not from speech onset, so a take in which nobody speaks ends here
    // as well.
    if (elapsed >= config_.maxClip) {
        state_ = State::finished(StopReason::maxClip);
        return Decision::stopped(StopReason::maxClip);
    }

    switch (state_.kind) {
        case State::Kind::idle: {
            updateNoiseFloor(rms);
            // Early readings only train the floor; even a loud one cannot start speech yet.
            if (elapsed < warmUpSeconds) return Decision::waiting();
            if (rms >= onsetThreshold(noiseFloor_, config_)) {
                // Set once per recording: a pause followed by more speech keeps the first onset.
                speechStartedAt_ = at;
                state_ = State::speaking();
                return Decision::listening();
            }
            return Decision::waiting();
        }
        case State::Kind::speaking: {
            // Speech itself must not raise the floor.
            if (rms < silenceThreshold(noiseFloor_, config_)) state_ = State::trailingSilence(at);
            return Decision::listening();
        }
        case State::Kind::trailingSilence: {
            updateNoiseFloor(rms);
            if (rms >= silenceThreshold(noiseFloor_, config_)) {
                // Drops the start of this silence, so the next pause has to last the full hangover
                // again.
                state_ = State::speaking();
                return Decision::listening();
            }
            if (secondsBetween(state_.since, at) < config_.silenceHangover) return Decision::listening();
            if (speechStartedAt_) {
                // The span includes the silence itself, so this only delays a stop when minSpeech
                // is longer than the hangover.
                if (secondsBetween(*speechStartedAt_, at) < config_.minSpeech) return Decision::listening();
            } else if (config_.minSpeech > 0) {
                return Decision::listening();
            }
            state_ = State::finished(StopReason::silence);
            return Decision::stopped(StopReason::silence);
        }
        case State::Kind::finished: break;
    }
    return Decision::stopped(state_.reason);
}

}  // namespace quorlane
