/*
 * Works out how long transcription and preparation may take for each backend, and brings limits
 * into a range the clock types can hold. The transcription limit grows with the clip up to a cap;
 * the preparation limit is fixed per backend.
 */
#include "dictation/TranscriptionTimeout.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorlane::TranscriptionTimeout {

namespace {

struct TranscriptionLimits {
    double base;
    double factor;  // seconds per second of audio
    double cap;
};

TranscriptionLimits limits(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    switch (backend) {
        case appleSpeechAnalyzer: return {15, 1.0, 180};
        case whisper: return {20, 2.5, 300};
        case parakeet: return {15, 1.0, 180};
        case nemotron: return {15, 1.5, 240};
        case localAPI:
        case remoteAPI: return {30, 1.5, 300};
    }
    // A new backend needs its own case above, since reaching this point is undefined behaviour.
    std::unreachable();
}

double raceFactor(TranscriptionTimeoutProfile profile) {
    return profile == TranscriptionTimeoutProfile::hyperRace ? 1.25 : 1.0;
}

}  // namespace

double seconds(const CapturedAudio& audio, SpeechToTextBackend backend, TranscriptionTimeoutProfile profile) {
    const auto [base, factor, cap] = limits(backend);
    double t = audio.duration * factor + base;
    // A negative or unreadable duration never shortens the limit below the base.
    if (!(t >= base)) t = base;
    t *= raceFactor(profile);
    // Capping comes last, so hyperRace cannot exceed it: 120 s for whisper gives 320, then 400,
    // and ends at 300.
    return std::min(t, cap);
}

double preparationSeconds(SpeechToTextBackend backend, TranscriptionTimeoutProfile profile) {
    using enum SpeechToTextBackend;
    double base = 45;
    switch (backend) {
        case appleSpeechAnalyzer: base = 45; break;
        case whisper: base = 120; break;
        case parakeet: base = 90; break;
        case nemotron: base = 90; break;
        case localAPI:
        case remoteAPI: base = 45; break;
    }
    return base * raceFactor(profile);
}

double effectiveLimit(double seconds) {
    // Written as a negation so that NaN also lands on the minimum, as zero and negative values do.
    if (!(seconds >= 0.001)) return 0.001;
    // 1e9 s is 1e18 ns, which still fits a signed 64-bit count.
    return std::min(seconds, 1e9);
}

namespace detail {

std::chrono::nanoseconds toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace detail

}  // namespace quorlane::TranscriptionTimeout
