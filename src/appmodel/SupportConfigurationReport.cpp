/*
 * Builds a plain-text report of settings, permissions and speech engine states from the three maps
 * and structures passed in. The helpers turn single values into words; make collects the lines in
 * printed order and joins them at the end. Details are reduced on the way: application profiles to
 * a count, the language to whether one was chosen, a failed engine to its state.
 */
#include "appmodel/SupportConfigurationReport.hpp"

#include <string_view>
#include <vector>
#include <utility>

#include "base/EnumNames.hpp"
#include "base/NumberText.hpp"

namespace quorlane {

namespace {

std::string flagText(bool value) { return value ? "true" : "false"; }

std::string numberText(double value) { return shortestNumberText(value); }

template <NamedEnum E>
std::string nameText(E value) {
    // An owning string, so that the + chains in make can append to it.
    return std::string(enumName(value));
}

std::string_view permissionState(const std::map<Permission, bool>& permissions, Permission permission) {
    // A permission missing from the map reads "unknown", which keeps it apart from an entry of
    // false. The views returned point at string literals, so they stay valid after the call.
    const auto found = permissions.find(permission);
    if (found == permissions.end()) return "unknown";
    return found->second ? "granted" : "not granted";
}

// The state alone: a failure's text may name paths or addresses, so it is never printed.
std::string_view engineState(const ModelStatus& status) {
    switch (status.kind) {
        case ModelStatus::Kind::downloading: return "downloading";
        case ModelStatus::Kind::loading: return "loading";
        case ModelStatus::Kind::checking: return "checking";
        case ModelStatus::Kind::failed: return "failed (error text omitted)";
        case ModelStatus::Kind::unknown: return "unknown";
        case ModelStatus::Kind::notDownloaded: return "not downloaded";
        case ModelStatus::Kind::ready: return "ready";
    }
    // Each kind above returns, so this is not reached. A new kind needs its own case, since
    // running into this line is undefined behaviour.
    std::unreachable();
}

}  // namespace

std::string SupportConfigurationReport::make(const Configuration& configuration,
                                             const std::map<Permission, bool>& permissions,
                                             const std::map<SpeechToTextBackend, ModelStatus>& modelStates) {
    const auto& stt = configuration.speechToText;
    const auto& vad = stt.vad;
    const auto& bluetooth = stt.bluetoothAudioDelay;

    // Where a label names several settings with " / ", the values follow in the same order, so
    // label and values must change together. The empty string makes the blank line before the
    // permissions. The language entry wraps its label in std::string because two plain literals
    // cannot be joined with +.
    std::vector<std::string> lines{
        "Feature configuration",
        "App enabled: " + flagText(configuration.userWantsEnabled),
        "AI enabled: " + flagText(configuration.aiEnabled),
        "Window move / resize / snap: " + flagText(configuration.moveEnabled) + " / " +
            flagText(configuration.resizeEnabled) + " / " + flagText(configuration.snap.enabled),
        "STT enabled: " + flagText(stt.enabled),
        "STT base selected / effective backend: " + nameText(stt.backend) + " / " + nameText(stt.effectiveBackend()),
        "STT activation: " + nameText(stt.activationMode),
        "Hotkey start delay: " + numberText(stt.hotkeyStartDelay) + " s; minimum hold: " +
            numberText(stt.minimumKeyTime) + " s",
        "Double-tap only / lock: " + flagText(stt.useDoubleTapOnly) + " / " + flagText(stt.doubleTapLockEnabled),
        "Hyper Mode / live partials: " + flagText(stt.hyperMode) + " / " + flagText(stt.livePartialTranscription),
        std::string("Language: ") + (stt.language ? "explicitly selected" : "automatic"),
        "Text insertion: " + nameText(stt.injectStrategy),
        "VAD enabled: " + flagText(vad.enabled) + "; silence timeout: " + numberText(vad.silenceTimeout) +
            " s; maximum dictation: " + numberText(vad.dictationMaxDuration) + " s",
        "VAD onset RMS: " + numberText(vad.onsetRMS) + "; speech / silence sensitivity: " +
            numberText(vad.speechSensitivity) + " / " + numberText(vad.silenceSensitivity),
        "Bluetooth delay route policy: " + nameText(bluetooth.routeMatch),
        "Audio activity detection: " + nameText(bluetooth.activityDetection),
        "Meter window: " + numberText(bluetooth.meteredActiveWindow) + " s; floor: " +
            numberText(bluetooth.meteredRMSFloor),
        "Application profile count: " + std::to_string(stt.appProfiles.size()) + " (names and targets omitted)",
        "Transcript processing enabled: " + flagText(stt.transcriptProcessing.enabled),
        "Window search / agent enabled: " + flagText(configuration.windowSearch.enabled) + " / " +
            flagText(configuration.agent.enabled),
        "",
        "Permissions (snapshot; no permission requests)",
    };
    // Walks the enum rather than the map, so a permission without an entry still gets its line and
    // the order does not depend on the caller.
    for (const auto permission : allCases<Permission>())
        lines.push_back(nameText(permission) + ": " + std::string(permissionState(permissions, permission)));
    // Without an argument this appends an empty string, the blank line between the sections.
    lines.emplace_back();
    lines.emplace_back("Speech engine state (cached)");
    // Unlike the permissions, an engine without an entry is left out: a map holding two engines
    // gives two lines, in enum order.
    for (const auto backend : allCases<SpeechToTextBackend>()) {
        const auto found = modelStates.find(backend);
        if (found != modelStates.end())
            lines.push_back(nameText(backend) + ": " + std::string(engineState(found->second)));
    }
    // With an empty map the loop adds nothing, and the heading would stand alone without this
    // sentence.
    if (modelStates.empty()) lines.emplace_back("No engine status observed in this process.");

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break goes before every line but the first, so the text does not end in one: "a", ""
        // and "b" give a, a blank line, then b.
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace quorlane
