/*
 * Turns the dictation settings to and from JSON, brings out-of-range values into range, works out
 * the delays and backend that apply, and hashes the whole. fromJson only checks types, so a caller
 * that needs clean ranges runs validated() on its result. A new field has to be added to toJson,
 * fromJson and, where it can be wrong, validated(); the hash should follow too, while equality
 * picks it up by itself.
 */
#include "dictation/SpeechToTextConfiguration.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// Written as value >= 0 so that NaN, which fails every comparison, also becomes 0; testing value <
// 0 would let NaN through.
double nonNegative(double value) { return value >= 0 ? value : 0; }

// With a maximum of 300, a value of 500 or infinity gives 300, while -5 and NaN give 0.
double recoveryWindow(double value, double maximum) { return std::min(nonNegative(value), maximum); }

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid; fromJson
// copies it before changing anything.
const SpeechToTextConfiguration& SpeechToTextConfiguration::defaultValue() {
    static const SpeechToTextConfiguration value{};
    return value;
}

// Works on a copy and reads from the unchanged original. Fields not named here, such as language
// and the Booleans, pass through as they are. isValid() compares this result with the original, so
// any change made here marks a configuration as invalid.
SpeechToTextConfiguration SpeechToTextConfiguration::validated() const {
    SpeechToTextConfiguration out = *this;
    out.minimumKeyTime = nonNegative(minimumKeyTime);
    out.hotkeyStartDelay = nonNegative(hotkeyStartDelay);
    out.bluetoothAudioDelay = bluetoothAudioDelay.validated();
    out.transcriptRecoveryWindow = recoveryWindow(transcriptRecoveryWindow, maximumTranscriptRecoveryWindow);
    out.audioRecoveryWindow = recoveryWindow(audioRecoveryWindow, maximumAudioRecoveryWindow);
    out.vad = vad.validated();
    out.commands = commands.validated();
    out.transforms = transforms.validated();
    if (inputDeviceUID) {
        auto trimmed = Text::trimWhitespaceAndNewlines(*inputDeviceUID);
        // Trimming comes before the empty test so that a UID of blanks alone also becomes none,
        // which follows the default input.
        out.inputDeviceUID = trimmed.empty() ? std::nullopt : std::optional(std::move(trimmed));
    }
    out.transcriptProcessing = transcriptProcessing.validated();
    out.appProfiles = DictationAppProfile::validatedList(appProfiles);
    return out;
}

SpeechToTextConfiguration::Backend SpeechToTextConfiguration::effectiveBackend() const {
    return quorlane::effectiveBackend(backend, api);
}

// With a delay of 0.2 s, a multiplier of 3 gives 0.6 s and one of 0.5 still gives 0.2 s, since the
// multiplier never shortens the delay.
double SpeechToTextConfiguration::effectiveHotkeyStartDelay(double outputMultiplier) const {
    // fmax ignores a not-a-number side, so a bad multiplier or delay never yields a NaN delay.
    return std::fmax(outputMultiplier, 1.0) * std::fmax(hotkeyStartDelay, 0.0);
}

double SpeechToTextConfiguration::effectiveStartDelay(double outputMultiplier, bool requireStillHeld) const {
    // The test is written as !(x > 1) so that a NaN multiplier counts as no request for a delay.
    // With requireStillHeld the delay applies even at a multiplier of 1.
    if (!requireStillHeld && !(outputMultiplier > 1)) return 0;
    return effectiveHotkeyStartDelay(outputMultiplier);
}

nlohmann::json SpeechToTextConfiguration::toJson() const {
    nlohmann::json out{
        {"enabled", enabled},
        {"hotkey", hotkey.toJson()},
        {"useDoubleTapOnly", useDoubleTapOnly},
        {"doubleTapLockEnabled", doubleTapLockEnabled},
        {"minimumKeyTime", jsonNumber(minimumKeyTime)},
        {"hotkeyStartDelay", jsonNumber(hotkeyStartDelay)},
        {"backend", jsonEnum(backend)},
        {"bluetoothAudioDelay", bluetoothAudioDelay.toJson()},
        {"hyperMode", hyperMode},
        {"injectStrategy", jsonEnum(injectStrategy)},
        {"transcriptRecoveryWindow", jsonNumber(transcriptRecoveryWindow)},
        {"audioRecoveryWindow", jsonNumber(audioRecoveryWindow)},
        {"api", api.toJson()},
        {"vad", vad.toJson()},
        {"activationMode", jsonEnum(activationMode)},
        {"commands", commands.toJson()},
        {"transcriptProcessing", transcriptProcessing.toJson()},
        {"livePartialTranscription", livePartialTranscription},
        {"appProfiles", DictationAppProfile::listToJson(appProfiles)},
        {"transforms", transforms.toJson()},
        {"prewarmInstalledModels", prewarmInstalledModels},
    };
    // These two may hold no value, so they are added after the fixed keys through putOptional
    // instead of standing in the list above.
    putOptional(out, "language", language);
    putOptional(out, "inputDeviceUID", inputDeviceUID);
    return out;
}

std::expected<SpeechToTextConfiguration, JsonDecodeError> SpeechToTextConfiguration::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    // When the reader cannot be opened the caller gets the error and no settings at all, not the
    // defaults.
    if (!reader) return std::unexpected(reader.error());
    // Starting from the defaults means that a field no read below changes still holds a usable
    // value.
    SpeechToTextConfiguration out = defaultValue();
    reader->strict("enabled", out.enabled);
    reader->tolerant("hotkey", out.hotkey);
    reader->strict("useDoubleTapOnly", out.useDoubleTapOnly);
    reader->strict("doubleTapLockEnabled", out.doubleTapLockEnabled);
    reader->strict("minimumKeyTime", out.minimumKeyTime);
    reader->strict("hotkeyStartDelay", out.hotkeyStartDelay);
    reader->tolerant("backend", out.backend);
    reader->tolerant("bluetoothAudioDelay", out.bluetoothAudioDelay);
    reader->strict("hyperMode", out.hyperMode);
    readOptional(*reader, "language", out.language);
    reader->tolerant("injectStrategy", out.injectStrategy);
    reader->strict("transcriptRecoveryWindow", out.transcriptRecoveryWindow);
    reader->strict("audioRecoveryWindow", out.audioRecoveryWindow);
    reader->tolerant("api", out.api);
    reader->tolerant("vad", out.vad);
    reader->tolerant("activationMode", out.activationMode);
    reader->tolerant("commands", out.commands);
    reader->tolerant("transcriptProcessing", out.transcriptProcessing);
    reader->strict("livePartialTranscription", out.livePartialTranscription);
    // One bad profile costs only itself; a value that is no list keeps no profiles.
    if (const auto* profiles = reader->find("appProfiles")) {
        // Declared outside the inner block so that the result outlives the scope object, which
        // must end before the failure is recorded under the full key below.
        std::expected<std::vector<DictationAppProfile>, JsonDecodeError> decoded;
        {
            JsonFallbacks::Within at("appProfiles");
            decoded = DictationAppProfile::listFromJson(*profiles);
        }
        if (decoded) out.appProfiles = std::move(*decoded);
        else JsonFallbacks::record("appProfiles");
    }
    readOptional(*reader, "inputDeviceUID", out.inputDeviceUID);
    // A broken transform list must not cost the user the rest of the dictation settings.
    reader->tolerant("transforms", out.transforms);
    reader->strict("prewarmInstalledModels", out.prewarmInstalledModels);
    // No strict read above has its outcome checked where it stands; a failure reaches the caller
    // only through finish, so returning out directly would hide it.
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::SpeechToTextConfiguration>::operator()(
    const quorlane::SpeechToTextConfiguration& v) const noexcept {
    using namespace quorlane;
    std::size_t seed = std::hash<bool>{}(v.enabled);
    hashCombine(seed, std::hash<HotKey>{}(v.hotkey));
    hashCombine(seed, std::hash<bool>{}(v.useDoubleTapOnly));
    hashCombine(seed, std::hash<bool>{}(v.doubleTapLockEnabled));
    hashCombine(seed, std::hash<double>{}(v.minimumKeyTime));
    hashCombine(seed, std::hash<double>{}(v.hotkeyStartDelay));
    hashCombine(seed, std::hash<BluetoothAudioDelayConfiguration>{}(v.bluetoothAudioDelay));
    // Enumerations are hashed through their names, so reordering the enumerators does not change
    // what they add to the seed.
    hashCombine(seed, std::hash<std::string_view>{}(enumName(v.backend)));
    hashCombine(seed, std::hash<bool>{}(v.hyperMode));
    hashValue(seed, v.language);
    hashCombine(seed, std::hash<std::string_view>{}(enumName(v.injectStrategy)));
    hashCombine(seed, std::hash<double>{}(v.transcriptRecoveryWindow));
    hashCombine(seed, std::hash<double>{}(v.audioRecoveryWindow));
    hashCombine(seed, std::hash<APIEndpointConfig>{}(v.api));
    hashCombine(seed, std::hash<VADConfig>{}(v.vad));
    hashCombine(seed, std::hash<std::string_view>{}(enumName(v.activationMode)));
    hashCombine(seed, std::hash<VoiceCommandConfiguration>{}(v.commands));
    hashCombine(seed, std::hash<TranscriptProcessingConfiguration>{}(v.transcriptProcessing));
    hashCombine(seed, std::hash<bool>{}(v.livePartialTranscription));
    hashValue(seed, v.inputDeviceUID);
    hashCombine(seed, std::hash<TranscriptTransformConfiguration>{}(v.transforms));
    hashCombine(seed, std::hash<bool>{}(v.prewarmInstalledModels));
    // Equal configurations have equal profile lists in the same order, so folding the profiles in
    // one by one keeps equal values on equal hashes. An empty list adds nothing.
    for (const auto& profile : v.appProfiles) hashCombine(seed, std::hash<DictationAppProfile>{}(profile));
    return seed;
}
