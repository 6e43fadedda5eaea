/*
 * Builds a mono clip and serialises it to WAV bytes in memory. The constructor sets the duration
 * once, so later changes to the samples or the rate do not update it. Serialising reads only those
 * two: the helpers append little-endian fields and convert the floats one by one.
 */
#include "dictation/CapturedAudio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorlane {

namespace {

void putBytes(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

std::uint32_t cappedU32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// The header's rate field: rounded half away from zero. A rate that does not fit (negative, NaN,
// above 2^31 - 1) is held to the nearest representable value so the byte rate stays in 32 bits.
std::uint32_t headerSampleRate(double rate) {
    // Written as a negation because NaN fails every comparison and so also yields 0.
    if (!(rate > 0)) return 0;
    const double rounded = std::round(rate);
    constexpr double maxRate = 2'147'483'647.0;
    return static_cast<std::uint32_t>(std::min(rounded, maxRate));
}

std::int16_t pcm16(float x) {
    if (!std::isfinite(x)) return 0;
    if (x >= 1.0f) return 32767;
    // The cast truncates toward zero: 0.5 gives 16383.5, stored as 16383. The lowest result is
    // -32767, never -32768.
    return static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
}

}  // namespace

CapturedAudio::CapturedAudio(std::vector<float> samples_, double sampleRate_, std::optional<double> duration_)
    : samples(std::move(samples_)), sampleRate(sampleRate_) {
    if (duration_) {
        duration = *duration_;
    } else {
        duration = sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0;
    }
}

bool CapturedAudio::isDigitalSilence() const {
    // all_of is true for an empty range, hence the separate check.
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

std::vector<std::uint8_t> CapturedAudio::wavData() const {
    const std::uint64_t n = samples.size();
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(44 + 2 * n));
    const std::uint32_t rate = headerSampleRate(sampleRate);

    putBytes(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus two bytes per sample.
    putU32(out, cappedU32(36 + 2 * n));
    putBytes(out, "WAVE");
    putBytes(out, "fmt ");
    putU32(out, 16);
    putU16(out, 1);  // integer PCM
    putU16(out, 1);  // one channel
    putU32(out, rate);
    // Two bytes per frame; the capped rate gives at most 4294967294, which still fits.
    putU32(out, rate * 2);
    putU16(out, 2);   // block align
    putU16(out, 16);  // bits per sample
    putBytes(out, "data");
    putU32(out, cappedU32(2 * n));
    for (float s : samples) putU16(out, static_cast<std::uint16_t>(pcm16(s)));
    return out;
}

}  // namespace quorlane
