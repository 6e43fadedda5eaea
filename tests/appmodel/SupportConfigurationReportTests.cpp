#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "appmodel/SupportConfigurationReport.hpp"

namespace quorlane {
namespace appmodel_SupportConfigurationReportTests {

using Backend = SpeechToTextBackend;

const std::string defaultSettingsLines =
    "Feature configuration\n"
    "App enabled: true\n"
    "AI enabled: true\n"
    "Window move / resize / snap: true / true / true\n"
    "STT enabled: false\n"
    "STT base selected / effective backend: appleSpeechAnalyzer / appleSpeechAnalyzer\n"
    "STT activation: holdToTalk\n"
    "Hotkey start delay: 0.2 s; minimum hold: 0.2 s\n"
    "Double-tap only / lock: false / true\n"
    "Hyper Mode / live partials: true / false\n"
    "Language: automatic\n"
    "Text insertion: pasteAndRestore\n"
    "VAD enabled: true; silence timeout: 0.6 s; maximum dictation: 300.0 s\n"
    "VAD onset RMS: 0.008; speech / silence sensitivity: 3.0 / 1.6\n"
    "Bluetooth delay route policy: anyBluetoothInputAndOutput\n"
    "Audio activity detection: processStream\n"
    "Meter window: 0.35 s; floor: 0.0005\n"
    "Application profile count: 0 (names and targets omitted)\n"
    "Transcript processing enabled: false\n"
    "Window search / agent enabled: false / false\n";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    out.push_back(text.substr(from));
    return out;
}

TEST(SupportConfigurationReport, DefaultsWithNothingObserved) {
    EXPECT_EQ(SupportConfigurationReport::make(Configuration::defaultValue(), {}, {}),
              defaultSettingsLines +
                  "\n"
                  "Permissions (snapshot; no permission requests)\n"
                  "accessibility: unknown\n"
                  "microphone: unknown\n"
                  "screenRecording: unknown\n"
                  "\n"
                  "Speech engine state (cached)\n"
                  "No engine status observed in this process.");
}

TEST(SupportConfigurationReport, EveryPrintedSettingAndState) {
    Configuration config;
    config.moveEnabled = false;
    config.snap.enabled = false;
    auto& stt = config.speechToText;
    stt.enabled = true;
    stt.backend = Backend::remoteAPI;  // no endpoint: falls back
    stt.activationMode = ActivationMode::tapToToggle;
    stt.hotkeyStartDelay = 1;
    stt.minimumKeyTime = 0.05;
    stt.useDoubleTapOnly = true;
    stt.doubleTapLockEnabled = false;
    stt.hyperMode = false;
    stt.livePartialTranscription = true;
    stt.language = "";  // present though empty: still a choice the user made
    stt.injectStrategy = InjectStrategy::accessibility;
    stt.vad.enabled = false;
    stt.vad.silenceTimeout = 1.25;
    stt.vad.dictationMaxDuration = 1800;
    stt.vad.onsetRMS = 0.00001;
    stt.vad.speechSensitivity = 8;
    stt.vad.silenceSensitivity = 7.8;
    stt.bluetoothAudioDelay.routeMatch = BluetoothAudioDelayConfiguration::RouteMatch::sameDeviceRequired;
    stt.bluetoothAudioDelay.activityDetection =
        BluetoothAudioDelayConfiguration::ActivityDetection::meteredAudioWithProcessFallback;
    stt.bluetoothAudioDelay.meteredActiveWindow = 2;
    stt.bluetoothAudioDelay.meteredRMSFloor = 0.000001;
    stt.appProfiles.resize(3);
    stt.transcriptProcessing.enabled = true;
    config.windowSearch.enabled = true;
    config.agent.enabled = true;

    const std::map<Permission, bool> permissions{{Permission::microphone, true}, {Permission::screenRecording, false}};
    const std::map<Backend, ModelStatus> states{
        {Backend::remoteAPI, ModelStatus::ready()},
        {Backend::nemotron, ModelStatus::downloading(0.5)},
        {Backend::appleSpeechAnalyzer, ModelStatus::unknown()},
        {Backend::whisper, ModelStatus::failed("disk full")},
        {Backend::parakeet, ModelStatus::notDownloaded()},
    };

    EXPECT_EQ(SupportConfigurationReport::make(config, permissions, states),
              "Feature configuration\n"
              "App enabled: true\n"
              "AI enabled: true\n"
              "Window move / resize / snap: false / true / false\n"
              "STT enabled: true\n"
              "STT base selected / effective backend: remoteAPI / appleSpeechAnalyzer\n"
              "STT activation: tapToToggle\n"
              "Hotkey start delay: 1.0 s; minimum hold: 0.05 s\n"
              "Double-tap only / lock: true / false\n"
              "Hyper Mode / live partials: false / true\n"
              "Language: explicitly selected\n"
              "Text insertion: accessibility\n"
              "VAD enabled: false; silence timeout: 1.25 s; maximum dictation: 1800.0 s\n"
              "VAD onset RMS: 1e-05; speech / silence sensitivity: 8.0 / 7.8\n"
              "Bluetooth delay route policy: sameDeviceRequired\n"
              "Audio activity detection: meteredAudioWithProcessFallback\n"
              "Meter window: 2.0 s; floor: 1e-06\n"
              "Application profile count: 3 (names and targets omitted)\n"
              "Transcript processing enabled: true\n"
              "Window search / agent enabled: true / true\n"
              "\n"
              "Permissions (snapshot; no permission requests)\n"
              "accessibility: unknown\n"
              "microphone: granted\n"
              "screenRecording: not granted\n"
              "\n"
              "Speech engine state (cached)\n"
              "appleSpeechAnalyzer: unknown\n"
              "whisper: failed (error text omitted)\n"
              "parakeet: not downloaded\n"
              "nemotron: downloading\n"
              "remoteAPI: ready");
}

TEST(SupportConfigurationReport, EffectiveBackendFollowsTheEndpoint) {
    Configuration config;
    config.speechToText.backend = Backend::localAPI;
    config.speechToText.api = {"http://127.0.0.1:8080/v1", "", "whisper-1"};
    const auto lines = linesOf(SupportConfigurationReport::make(config, {}, {}));
    EXPECT_EQ(lines[5], "STT base selected / effective backend: localAPI / localAPI");

    config.speechToText.api.model = "";  // an address without a model is not configured
    EXPECT_EQ(linesOf(SupportConfigurationReport::make(config, {}, {}))[5],
              "STT base selected / effective backend: localAPI / appleSpeechAnalyzer");
}

TEST(SupportConfigurationReport, OneEngineLineWithoutTheNotice) {
    const auto lines = linesOf(
        SupportConfigurationReport::make(Configuration::defaultValue(),
                                         {{Permission::accessibility, true}},
                                         {{Backend::nemotron, ModelStatus::downloading()}}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Speech engine state (cached)");
    EXPECT_EQ(lines.back(), "nemotron: downloading");
    EXPECT_EQ(lines[22], "accessibility: granted");
}

// Support texts get pasted into public places: nothing private may leak into them, whatever the
// configuration holds.
TEST(SupportConfigurationReport, CarriesNoPrivateValues) {
    const std::vector<std::string> secrets{
        "sk-live-SECRETKEY", "alice", "hunter2", "gpu-box.internal", "api_key=QUERYKEY", "/home/alice",
        "my-profile-name",   "org.example.Target", "Target App", "fr-CA", "alsa_input.usb-Secret_Mic",
        "private transcript words", "secret-model-id", "Describe my secret windows", "reason-with-path /srv/x",
    };
    Configuration config;
    auto& stt = config.speechToText;
    stt.backend = Backend::remoteAPI;
    stt.api = {"https://alice:hunter2@gpu-box.internal:8443/v1?api_key=QUERYKEY", "sk-live-SECRETKEY", "secret-model-id"};
    stt.language = "fr-CA";
    stt.inputDeviceUID = "alsa_input.usb-Secret_Mic";
    stt.transcriptProcessing.api = stt.api;
    stt.transcriptProcessing.modelID = "secret-model-id";
    stt.transcriptProcessing.systemPrompt = "private transcript words";
    DictationAppProfile profile;
    profile.name = "my-profile-name";
    profile.match.bundleIdentifier = "org.example.Target";
    profile.match.applicationName = "Target App";
    profile.overrides.language = "fr-CA";
    stt.appProfiles = {profile};
    stt.commands.prefixes = {"private transcript words"};
    config.windowSearch.api = stt.api;
    config.windowSearch.describeSystemPrompt = "Describe my secret windows";
    config.windowSearch.sensitiveBundleDenylist = {"/home/alice"};
    config.agent.vlmPlanner.api = stt.api;
    config.agent.vlmPlanner.modelID = "secret-model-id";

    const auto text = SupportConfigurationReport::make(
        config, {{Permission::accessibility, true}},
        {{Backend::whisper, ModelStatus::failed("reason-with-path /srv/x")}, {Backend::remoteAPI, ModelStatus::ready()}});
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("STT base selected / effective backend: remoteAPI / remoteAPI"), std::string::npos);
    EXPECT_NE(text.find("Language: explicitly selected"), std::string::npos);
    EXPECT_NE(text.find("Application profile count: 1 (names and targets omitted)"), std::string::npos);
}

}  // namespace
using namespace appmodel_SupportConfigurationReportTests;
}  // namespace quorlane
