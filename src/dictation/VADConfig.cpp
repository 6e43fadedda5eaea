/*
 * Bounds, serialises and hashes the voice-activity settings. Reading a record starts from the
 * defaults and overwrites what the record holds. Reading never clamps, so a caller that needs
 * numbers in range calls validated() on the result. Validation returns a corrected copy and leaves
 * the original as it was, which lets isValid() compare the two.
 */
#include "dictation/VADConfig.hpp"
#include "base/Clamp.hpp"

#include <algorithm>
#include <cmath>

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

const VADConfig& VADConfig::defaultValue() {
    static const VADConfig value{};
    return value;
}

// The order of the steps matters: minSpeech and silenceSensitivity are bounded by values already
// clamped in `out`, not by the raw fields. With maxDuration 1 and minSpeech 5, maxDuration first
// becomes 2 and minSpeech then becomes 2.
VADConfig VADConfig::validated() const {
    VADConfig out = *this;
    out.silenceTimeout = clampedSetting(silenceTimeout, 0.2, 4);
    out.maxDuration = clampedSetting(maxDuration, 2, 30);
    out.dictationMaxDuration = clampedSetting(dictationMaxDuration, 30, 1800);
    out.onsetRMS = clampedSetting(onsetRMS, 0.001, 0.3);
    out.minSpeech = clampedSetting(minSpeech, 0, out.maxDuration);
    out.speechSensitivity = clampedSetting(speechSensitivity, 1.5, 8);
    // The upper bound is at least 1.3 because speechSensitivity is at least 1.5.
    out.silenceSensitivity = clampedSetting(silenceSensitivity, 1.1, out.speechSensitivity - 0.2);
    return out;
}

nlohmann::json VADConfig::toJson() const {
    return nlohmann::json{
        {"enabled", enabled},
        {"silenceTimeout", jsonNumber(silenceTimeout)},
        {"maxDuration", jsonNumber(maxDuration)},
        {"dictationMaxDuration", jsonNumber(dictationMaxDuration)},
        {"onsetRMS", jsonNumber(onsetRMS)},
        {"minSpeech", jsonNumber(minSpeech)},
        {"speechSensitivity", jsonNumber(speechSensitivity)},
        {"silenceSensitivity", jsonNumber(silenceSensitivity)},
    };
}

// The keys must stay the same as in toJson(), or a saved setting would silently fall back to its
// default. Single reads are not checked here; finish() gives the verdict for all of them.
std::expected<VADConfig, JsonDecodeError> VADConfig::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    VADConfig out = defaultValue();
    reader->strict("enabled", out.enabled);
    reader->strict("silenceTimeout", out.silenceTimeout);
    reader->strict("maxDuration", out.maxDuration);
    reader->strict("dictationMaxDuration", out.dictationMaxDuration);
    reader->strict("onsetRMS", out.onsetRMS);
    reader->strict("minSpeech", out.minSpeech);
    reader->strict("speechSensitivity", out.speechSensitivity);
    reader->strict("silenceSensitivity", out.silenceSensitivity);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::VADConfig>::operator()(const quorlane::VADConfig& value) const noexcept {
    std::size_t seed = std::hash<bool>{}(value.enabled);
    // Covers the same fields as the defaulted operator==, so a new field belongs in this list too.
    for (double d : {value.silenceTimeout, value.maxDuration, value.dictationMaxDuration, value.onsetRMS,
                     value.minSpeech, value.speechSensitivity, value.silenceSensitivity})
        quorlane::hashValue(seed, d);
    return seed;
}
