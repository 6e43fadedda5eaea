/*
 * Pins down the dictation settings: their defaults, their JSON form, how damaged JSON is read, how
 * values are cleaned, and the delays and backend derived from them. Decoding and validation are
 * separate steps. Decoding decides whether a wrongly typed value fails the section or falls back
 * to its default, while validated() brings values that were read or set into range. Tests mostly
 * start from the default value and edit it, so a changed default can affect many of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/Json.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace dictation_SpeechToTextConfigurationTests {

using Config = SpeechToTextConfiguration;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The parse call throws on text that is not JSON at all. The returned error therefore covers only
// well-formed JSON that fromJson refuses, and the inputs below must be valid JSON.
std::expected<Config, JsonDecodeError> decode(const std::string& text) {
    return Config::fromJson(nlohmann::json::parse(text));
}

// The id is random, so two profiles made with the same name still have different ids.
DictationAppProfile named(std::string name) {
    DictationAppProfile p;
    p.id = UUID::random();
    p.name = std::move(name);
    return p;
}

TEST(SpeechToTextConfiguration, DefaultValuesAreValidAndRoundTrip) {
    const auto& d = Config::defaultValue();
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.hotkey.key, std::nullopt);
    // Two bits are set, 0x40000 and 0x80000, and the JSON check below writes the same default as
    // the two names control and option.
    EXPECT_EQ(d.hotkey.modifiers.rawValue(), 0xC0000u);
    EXPECT_EQ(d.backend, Config::Backend::appleSpeechAnalyzer);
    EXPECT_TRUE(d.hyperMode);
    EXPECT_TRUE(d.doubleTapLockEnabled);
    EXPECT_EQ(d.injectStrategy, Config::InjectStrategy::pasteAndRestore);
    EXPECT_EQ(d.activationMode, Config::ActivationMode::holdToTalk);
    EXPECT_EQ(d.bluetoothAudioDelay, Config::BluetoothAudioDelayConfiguration::defaultValue());
    EXPECT_EQ(d.vad, Config::VADConfig::defaultValue());
    EXPECT_EQ(d.commands, VoiceCommandConfiguration::defaultValue());
    EXPECT_EQ(d.transcriptProcessing, TranscriptProcessingConfiguration::defaultValue());
    EXPECT_EQ(d.transforms, TranscriptTransformConfiguration::defaultValue());
    EXPECT_TRUE(d.isValid());

    const auto json = d.toJson();
    // The count guards against a key being added or lost unnoticed. Optional fields without a
    // value are left out rather than written as null, which also holds for the key inside hotkey.
    EXPECT_EQ(json.size(), 21u);
    EXPECT_FALSE(json.contains("language"));
    EXPECT_FALSE(json.contains("inputDeviceUID"));
    // Comparing the dumped text pins the number format. A whole number must be written as 30,
    // while the JSON library would print a double of that value as 30.0.
    EXPECT_EQ(json["minimumKeyTime"].dump(), "0.2");
    EXPECT_EQ(json["transcriptRecoveryWindow"].dump(), "30");
    EXPECT_EQ(json["hotkey"], nlohmann::json::parse(R"({"modifiers": ["control", "option"]})"));
    EXPECT_EQ(Config::fromJson(json), d);
    EXPECT_EQ(decode("{}"), d);
}

TEST(SpeechToTextConfiguration, EveryFieldRoundTrips) {
    // A field forgotten by toJson or fromJson would come back as its default, and the comparison
    // catches that wherever the value set here differs from the default. A new field needs a line
    // here to be covered.
    Config c = Config::defaultValue();
    c.enabled = true;
    c.hotkey = HotKey{KeyCode::space, Modifier::command};
    c.useDoubleTapOnly = true;
    c.doubleTapLockEnabled = false;
    c.minimumKeyTime = 0.35;
    c.hotkeyStartDelay = 0;
    c.bluetoothAudioDelay.routeMatch = Config::BluetoothAudioDelayConfiguration::RouteMatch::sameDeviceRequired;
    c.backend = Config::Backend::remoteAPI;
    c.hyperMode = false;
    c.language = "de-DE";
    c.injectStrategy = Config::InjectStrategy::clipboardOnly;
    c.transcriptRecoveryWindow = 120;
    c.audioRecoveryWindow = 0;
    c.api = {"https://api.example.com/v1", "sk-test", "whisper-1"};
    c.vad.enabled = false;
    c.activationMode = Config::ActivationMode::tapToToggle;
    c.commands.requirePrefix = false;
    c.transcriptProcessing.enabled = true;
    c.livePartialTranscription = true;
    c.inputDeviceUID = "alsa_input.usb-mic";
    c.transforms.spokenPunctuation = true;
    c.transforms.replacements.push_back({UUID::random(), "btw", "by the way"});
    c.prewarmInstalledModels = false;
    c.appProfiles = {named("Terminal"), named("Mail")};
    EXPECT_EQ(Config::fromJson(c.toJson()), c);
    // This trip goes through indented text and back, so numbers such as 0.35 and the profile ids
    // must also survive printing and parsing.
    EXPECT_EQ(Config::fromJson(nlohmann::json::parse(dumpJson(c.toJson(), 2))), c);
    EXPECT_NE(std::hash<Config>{}(c), std::hash<Config>{}(Config::defaultValue()));
}

TEST(SpeechToTextConfiguration, StrictKeysFailTheSectionTolerantKeysFallBack) {
    const auto& d = Config::defaultValue();
    // For these keys a wrong type fails the whole decode. Nothing is converted: 1 is not taken as
    // true, nor "0.2" as a number. An array in place of the object fails as well.
    const char* failing[] = {
        R"({"hyperMode": "yes"})",        R"({"enabled": 1})",
        R"({"minimumKeyTime": "0.2"})",   R"({"transcriptRecoveryWindow": true})",
        R"({"language": 5})",             R"({"inputDeviceUID": ["mic"]})",
        R"({"prewarmInstalledModels": "no"})", R"([])",
    };
    for (const char* text : failing) EXPECT_FALSE(decode(text)) << text;

    struct Case {
        std::string json;
        std::function<void(Config&)> expect;  // edits the default into the expected value
    };
    // Here a bad value costs only its own key. With "vad": 3 the vad section returns to its
    // default while hyperMode keeps the false that was read. Unknown enumeration names, incomplete
    // sections and unknown keys are tolerated too, and null for an optional field means absent.
    const Case cases[] = {
        {R"({"backend": "siri"})", [](Config&) {}},
        {R"({"hyperMode": false, "vad": 3})", [](Config& c) { c.hyperMode = false; }},
        {R"({"language": null, "inputDeviceUID": null})", [](Config&) {}},
        {R"({"hotkey": {"modifiers": ["hyper"]}, "injectStrategy": "typeIt", "activationMode": 1})", [](Config&) {}},
        {R"({"api": {"baseURL": "x"}, "bluetoothAudioDelay": [], "commands": {"enabled": "no"}})", [](Config&) {}},
        {R"({"transcriptProcessing": {"enabled": "yes"}, "appProfiles": {"name": "x"}})", [](Config&) {}},
        {R"({"language": "en-US", "unknownKey": 1})", [](Config& c) { c.language = "en-US"; }},
        {R"({"backend": "whisper", "injectStrategy": "accessibility"})",
         [](Config& c) {
             c.backend = Config::Backend::whisper;
             c.injectStrategy = Config::InjectStrategy::accessibility;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Config expected = d;
        c.expect(expected);
        EXPECT_EQ(decode(c.json), expected);
    }
}

TEST(SpeechToTextConfiguration, UnreadableTransformsAndProfilesCostOnlyThemselves) {
    // The scope has to be open before decoding starts, because it collects the paths of values
    // that fell back.
    JsonFallbacks::Scope fallbacks;
    auto decoded = decode(R"({
        "enabled": true,
        "transforms": {"replacements": "secret-rule-text"},
        "appProfiles": [{"name": "Terminal"}, "secret-profile-text", {"name": "Mail"}]
    })");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->enabled);
    EXPECT_EQ(decoded->transforms, TranscriptTransformConfiguration::defaultValue());
    // The bad entry is skipped and the rest close up, so Mail moves from index 2 to index 1.
    ASSERT_EQ(decoded->appProfiles.size(), 2u);
    EXPECT_EQ(decoded->appProfiles[0].name, "Terminal");
    EXPECT_EQ(decoded->appProfiles[1].name, "Mail");
    // The reported index is the position in the JSON array, not in the decoded list. Only paths
    // are recorded, so the text a person wrote in a rule or profile does not appear.
    EXPECT_EQ(fallbacks.paths(), (std::vector<std::string>{"appProfiles[1]", "transforms.replacements"}));
}

TEST(SpeechToTextConfiguration, ValidationClampsAndCleans) {
    Config c = Config::defaultValue();
    c.minimumKeyTime = -1;
    c.hotkeyStartDelay = nan;
    c.transcriptRecoveryWindow = 1000;
    c.audioRecoveryWindow = -5;
    c.inputDeviceUID = " \tmic-1\n";
    c.vad.silenceTimeout = -3;
    c.bluetoothAudioDelay.meteredActiveWindow = 99;
    c.transcriptProcessing.maxTokens = 1;
    c.transforms.replacements.push_back({UUID::random(), "   ", "dropped"});
    c.commands.prefixes = {" computer ", "Computer", ""};
    c.appProfiles = {named(" Word "), named(" \n "), named("")};
    EXPECT_FALSE(c.isValid());

    const Config v = c.validated();
    EXPECT_EQ(v.minimumKeyTime, 0);
    // NaN becomes 0, not the default delay.
    EXPECT_EQ(v.hotkeyStartDelay, 0);
    // The recovery window has an upper limit: 1000 comes down to 300.
    EXPECT_EQ(v.transcriptRecoveryWindow, 300);
    EXPECT_EQ(v.audioRecoveryWindow, 0);
    EXPECT_EQ(v.inputDeviceUID, "mic-1");
    EXPECT_EQ(v.vad, c.vad.validated());
    EXPECT_EQ(v.bluetoothAudioDelay, c.bluetoothAudioDelay.validated());
    EXPECT_EQ(v.transcriptProcessing.maxTokens, TranscriptProcessingConfiguration::minimumMaxTokens);
    // A rule whose text to find is only white space is removed whole, even though it has a
    // replacement.
    EXPECT_TRUE(v.transforms.replacements.empty());
    // Prefixes are trimmed, then compared without regard to case, and blanks are dropped. "
    // computer " becomes "computer", which makes "Computer" a duplicate, and the first spelling
    // stays.
    EXPECT_EQ(v.commands.prefixes, std::vector<std::string>{"computer"});
    ASSERT_EQ(v.appProfiles.size(), 1u);
    // Blank names remove a profile, but a name that is kept is not trimmed, unlike the device id
    // above.
    EXPECT_EQ(v.appProfiles[0].name, " Word ");
    EXPECT_TRUE(v.isValid());

    Config open = Config::defaultValue();
    open.minimumKeyTime = 5;  // no upper bound
    open.audioRecoveryWindow = nan;
    // These are a no-break space and a line separator. Trimming must know Unicode white space, not
    // just ASCII, and an id left empty by it becomes absent.
    open.inputDeviceUID = "\u00A0\u2028";
    const Config w = open.validated();
    EXPECT_EQ(w.minimumKeyTime, 5);
    EXPECT_EQ(w.audioRecoveryWindow, 0);
    EXPECT_EQ(w.inputDeviceUID, std::nullopt);
    // A not-a-number field makes the value unequal to itself, so it is never valid.
    EXPECT_FALSE(open.isValid());
}

TEST(SpeechToTextConfiguration, StartDelays) {
    Config c = Config::defaultValue();
    // The default delay is 0.2 s, and it applies only when the multiplier is above 1 or the flag
    // is true. Hence 1 with false gives 0, while the active-output multiplier gives 0.2 * 3 = 0.6.
    EXPECT_EQ(c.effectiveStartDelay(1, false), 0);
    EXPECT_DOUBLE_EQ(c.effectiveStartDelay(Config::activeOutputHotkeyStartDelayMultiplier, false), 0.6);
    // Multipliers below 1 and NaN count as 1, so the delay is never shortened: 0.5 still gives
    // 0.2.
    EXPECT_DOUBLE_EQ(c.effectiveStartDelay(0.5, true), 0.2);
    EXPECT_DOUBLE_EQ(c.effectiveStartDelay(nan, true), 0.2);
    EXPECT_EQ(c.effectiveStartDelay(nan, false), 0);
    EXPECT_DOUBLE_EQ(c.effectiveHotkeyStartDelay(0), 0.2);
    EXPECT_DOUBLE_EQ(c.effectiveHotkeyStartDelay(2), 0.4);
    c.hotkeyStartDelay = nan;
    // A NaN or negative base delay counts as 0, and no multiplier or flag can bring it back.
    EXPECT_EQ(c.effectiveStartDelay(3, true), 0);
    c.hotkeyStartDelay = -1;
    for (double multiplier : {0.5, 1.0, 3.0})
        for (bool held : {false, true}) EXPECT_EQ(c.effectiveStartDelay(multiplier, held), 0);
}

TEST(SpeechToTextConfiguration, EffectiveBackendNeedsAConfiguredEndpoint) {
    Config c = Config::defaultValue();
    c.backend = Config::Backend::remoteAPI;
    // With the default API settings remoteAPI cannot be used, so the choice falls back to
    // appleSpeechAnalyzer.
    EXPECT_EQ(c.effectiveBackend(), Config::Backend::appleSpeechAnalyzer);
    // The middle field may be empty and the endpoint still counts as configured.
    c.api = {"https://api.example.com/v1", "", "whisper-1"};
    EXPECT_EQ(c.effectiveBackend(), Config::Backend::remoteAPI);
    c.backend = Config::Backend::parakeet;
    EXPECT_EQ(c.effectiveBackend(), Config::Backend::parakeet);
}

TEST(SpeechToTextConfiguration, EnumerationNamesAndDisplayNames) {
    EXPECT_EQ(allCases<InjectStrategy>().size(), 3u);
    EXPECT_EQ(displayName(InjectStrategy::pasteAndRestore), "Paste automatically");
    EXPECT_EQ(displayName(InjectStrategy::accessibility), "Insert directly");
    EXPECT_EQ(displayName(InjectStrategy::clipboardOnly), "Copy to clipboard");
    EXPECT_EQ(displayName(ActivationMode::holdToTalk), "Hold to talk");
    EXPECT_EQ(displayName(ActivationMode::tapToToggle), "Tap to start");
    EXPECT_EQ(enumFromName<ActivationMode>("tapToToggle"), ActivationMode::tapToToggle);
    EXPECT_EQ(enumFromName<InjectStrategy>("PasteAndRestore"), std::nullopt);
}

TEST(SpeechToTextConfiguration, EqualityAndHashingSeeEveryField) {
    const Config d = Config::defaultValue();
    Config language = d;
    language.language = "fr";
    Config profiles = d;
    profiles.appProfiles.push_back(named("A"));
    Config device = d;
    // An empty device id differs from an absent one here. Only validation turns blank into absent.
    device.inputDeviceUID = "";
    std::unordered_set<Config> set{d, d, language, profiles, device};
    // Five values go in and the default is among them twice, so four remain.
    EXPECT_EQ(set.size(), 4u);
    EXPECT_NE(d, device);
}

}  // namespace
using namespace dictation_SpeechToTextConfigurationTests;
}  // namespace quorlane
