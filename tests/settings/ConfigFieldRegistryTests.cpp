#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/ConfigFieldRegistry.hpp"

namespace quorlane {
namespace settings_ConfigFieldRegistryTests {

using Outcome = ConfigFieldRegistry::SetOutcome;

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

// One row of the registry, described independently of it: the printed default, an accepted
// text with what it prints after validation, the typed change it stands for, and a rejected text
// (none for kinds that accept any text).
struct Row {
    std::string keyPath;
    std::string before;
    std::string value;
    std::string after;
    std::function<void(Configuration&)> change;
    std::optional<std::string> rejected;
};

std::vector<Row> rows() {
    const auto& d = Configuration::defaultValue();
    const auto& commands = d.speechToText.commands;
    const auto& tp = d.speechToText.transcriptProcessing;
    return {
        {"speechToText.prewarmInstalledModels", "true", "no", "false",
         [](Configuration& c) { c.speechToText.prewarmInstalledModels = false; }, "nope"},
        {"speechToText.inputDeviceUID", "", "alsa_input.usb-mic", "alsa_input.usb-mic",
         [](Configuration& c) { c.speechToText.inputDeviceUID = "alsa_input.usb-mic"; }, std::nullopt},
        {"speechToText.enabled", "false", "YES", "true", [](Configuration& c) { c.speechToText.enabled = true; }, "y"},
        {"speechToText.backend", "appleSpeechAnalyzer", "whisper", "whisper",
         [](Configuration& c) { c.speechToText.backend = SpeechToTextBackend::whisper; }, "Whisper"},
        {"speechToText.hyperMode", "true", "off", "false", [](Configuration& c) { c.speechToText.hyperMode = false; },
         "of"},
        {"speechToText.livePartialTranscription", "false", "On", "true",
         [](Configuration& c) { c.speechToText.livePartialTranscription = true; }, "enable"},
        {"speechToText.transcriptProcessing.enabled", "false", "1", "true",
         [](Configuration& c) { c.speechToText.transcriptProcessing.enabled = true; }, "2"},
        {"speechToText.transcriptProcessing.backend", "mlx", "remoteAPI", "remoteAPI",
         [](Configuration& c) {
             c.speechToText.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::remoteAPI;
         },
         "RemoteAPI"},
        {"speechToText.transcriptProcessing.modelID", tp.modelID, "org/rewriter", "org/rewriter",
         [](Configuration& c) { c.speechToText.transcriptProcessing.modelID = "org/rewriter"; }, std::nullopt},
        {"speechToText.transcriptProcessing.systemPrompt", tp.systemPrompt, "Be brief.", "Be brief.",
         [](Configuration& c) { c.speechToText.transcriptProcessing.systemPrompt = "Be brief."; }, std::nullopt},
        {"speechToText.transcriptProcessing.userPromptTemplate", tp.userPromptTemplate, "Fix: {{transcript}}",
         "Fix: {{transcript}}",
         [](Configuration& c) { c.speechToText.transcriptProcessing.userPromptTemplate = "Fix: {{transcript}}"; },
         std::nullopt},
        {"speechToText.transcriptProcessing.maxTokens", "1024", "+2048", "2048",
         [](Configuration& c) { c.speechToText.transcriptProcessing.maxTokens = 2048; }, "12.0"},
        {"speechToText.transcriptProcessing.temperature", "0.0", "0.7", "0.7",
         [](Configuration& c) { c.speechToText.transcriptProcessing.temperature = 0.7; }, "1,5"},
        {"speechToText.transcriptProcessing.topP", "1.0", "0.9", "0.9",
         [](Configuration& c) { c.speechToText.transcriptProcessing.topP = 0.9; }, "0.9 "},
        {"speechToText.transcriptProcessing.repetitionPenalty", "1.0", "1.1", "1.1",
         [](Configuration& c) { c.speechToText.transcriptProcessing.repetitionPenalty = 1.1; }, " 1.1"},
        {"speechToText.transcriptProcessing.timeout", "60.0", "90", "90.0",
         [](Configuration& c) { c.speechToText.transcriptProcessing.timeout = 90; }, "90s"},
        {"speechToText.language", "", " en-US\n", "en-US", [](Configuration& c) { c.speechToText.language = "en-US"; },
         std::nullopt},
        {"speechToText.hotkeyStartDelay", "0.2", "0.5", "0.5",
         [](Configuration& c) { c.speechToText.hotkeyStartDelay = 0.5; }, ""},
        {"speechToText.bluetoothAudioDelay.routeMatch", "anyBluetoothInputAndOutput", "sameDeviceRequired",
         "sameDeviceRequired",
         [](Configuration& c) {
             c.speechToText.bluetoothAudioDelay.routeMatch =
                 BluetoothAudioDelayConfiguration::RouteMatch::sameDeviceRequired;
         },
         "samedevicerequired"},
        {"speechToText.bluetoothAudioDelay.activityDetection", "processStream", "meteredAudio", "meteredAudio",
         [](Configuration& c) {
             c.speechToText.bluetoothAudioDelay.activityDetection =
                 BluetoothAudioDelayConfiguration::ActivityDetection::meteredAudio;
         },
         " meteredAudio"},
        {"speechToText.bluetoothAudioDelay.meteredActiveWindow", "0.35", "1.5", "1.5",
         [](Configuration& c) { c.speechToText.bluetoothAudioDelay.meteredActiveWindow = 1.5; }, "1.5.0"},
        {"speechToText.bluetoothAudioDelay.meteredRMSFloor", "0.0005", "0.01", "0.01",
         [](Configuration& c) { c.speechToText.bluetoothAudioDelay.meteredRMSFloor = 0.01; }, "1%"},
        {"speechToText.minimumKeyTime", "0.2", "0.3", "0.3", [](Configuration& c) { c.speechToText.minimumKeyTime = 0.3; },
         "\t0.3"},
        {"speechToText.useDoubleTapOnly", "false", "TRUE", "true",
         [](Configuration& c) { c.speechToText.useDoubleTapOnly = true; }, " true"},
        {"speechToText.doubleTapLockEnabled", "true", "False", "false",
         [](Configuration& c) { c.speechToText.doubleTapLockEnabled = false; }, "false "},
        {"speechToText.injectStrategy", "pasteAndRestore", "clipboardOnly", "clipboardOnly",
         [](Configuration& c) { c.speechToText.injectStrategy = InjectStrategy::clipboardOnly; }, "clipboard"},
        {"speechToText.transcriptRecoveryWindow", "30.0", "120", "120.0",
         [](Configuration& c) { c.speechToText.transcriptRecoveryWindow = 120; }, "two minutes"},
        {"speechToText.audioRecoveryWindow", "30.0", "45.5", "45.5",
         [](Configuration& c) { c.speechToText.audioRecoveryWindow = 45.5; }, "45,5"},
        {"speechToText.activationMode", "holdToTalk", "tapToToggle", "tapToToggle",
         [](Configuration& c) { c.speechToText.activationMode = ActivationMode::tapToToggle; }, "HoldToTalk"},
        {"speechToText.vad.enabled", "true", "no", "false", [](Configuration& c) { c.speechToText.vad.enabled = false; },
         "nein"},
        {"speechToText.vad.silenceTimeout", "0.6", "1.2", "1.2",
         [](Configuration& c) { c.speechToText.vad.silenceTimeout = 1.2; }, "-"},
        {"speechToText.vad.maxDuration", "10.0", "20", "20.0", [](Configuration& c) { c.speechToText.vad.maxDuration = 20; },
         "20 s"},
        {"speechToText.vad.dictationMaxDuration", "300.0", "600", "600.0",
         [](Configuration& c) { c.speechToText.vad.dictationMaxDuration = 600; }, "e"},
        {"speechToText.vad.onsetRMS", "0.008", "0.02", "0.02", [](Configuration& c) { c.speechToText.vad.onsetRMS = 0.02; },
         ".."},
        {"speechToText.vad.minSpeech", "0.2", "0.4", "0.4", [](Configuration& c) { c.speechToText.vad.minSpeech = 0.4; },
         "0.4\n"},
        {"speechToText.vad.speechSensitivity", "3.0", "4", "4.0",
         [](Configuration& c) { c.speechToText.vad.speechSensitivity = 4; }, "four"},
        {"speechToText.vad.silenceSensitivity", "1.6", "2", "2.0",
         [](Configuration& c) { c.speechToText.vad.silenceSensitivity = 2; }, "2 "},
        {"speechToText.commands.enabled", "true", "off", "false",
         [](Configuration& c) { c.speechToText.commands.enabled = false; }, "disabled"},
        {"speechToText.commands.requirePrefix", "true", "0", "false",
         [](Configuration& c) { c.speechToText.commands.requirePrefix = false; }, "00"},
        {"speechToText.commands.prefixes", joined(commands.prefixes), "computer, hey box", "computer, hey box",
         [](Configuration& c) { c.speechToText.commands.prefixes = {"computer", "hey box"}; }, std::nullopt},
        {"speechToText.commands.searchPhrases", joined(commands.searchPhrases), "find", "find",
         [](Configuration& c) { c.speechToText.commands.searchPhrases = {"find"}; }, std::nullopt},
        {"speechToText.commands.agentPhrases", joined(commands.agentPhrases), "do,please do", "do, please do",
         [](Configuration& c) { c.speechToText.commands.agentPhrases = {"do", "please do"}; }, std::nullopt},
        {"speechToText.commands.raiseWindowPhrases", joined(commands.raiseWindowPhrases), "raise", "raise",
         [](Configuration& c) { c.speechToText.commands.raiseWindowPhrases = {"raise"}; }, std::nullopt},
        {"speechToText.commands.snapWindowPhrases", joined(commands.snapWindowPhrases), "snap", "snap",
         [](Configuration& c) { c.speechToText.commands.snapWindowPhrases = {"snap"}; }, std::nullopt},
        {"speechToText.commands.maximizeWindowPhrases", joined(commands.maximizeWindowPhrases), "grow", "grow",
         [](Configuration& c) { c.speechToText.commands.maximizeWindowPhrases = {"grow"}; }, std::nullopt},
        {"speechToText.commands.minimizeWindowPhrases", joined(commands.minimizeWindowPhrases), "shrink", "shrink",
         [](Configuration& c) { c.speechToText.commands.minimizeWindowPhrases = {"shrink"}; }, std::nullopt},
        {"speechToText.commands.inventoryShowPhrases", joined(commands.inventoryShowPhrases), "number things",
         "number things", [](Configuration& c) { c.speechToText.commands.inventoryShowPhrases = {"number things"}; },
         std::nullopt},
        {"speechToText.commands.inventoryMovePhrases", joined(commands.inventoryMovePhrases), "hover", "hover",
         [](Configuration& c) { c.speechToText.commands.inventoryMovePhrases = {"hover"}; }, std::nullopt},
        {"speechToText.commands.inventoryClickPhrases", joined(commands.inventoryClickPhrases), "press", "press",
         [](Configuration& c) { c.speechToText.commands.inventoryClickPhrases = {"press"}; }, std::nullopt},
        {"speechToText.commands.inventoryDoubleClickPhrases", joined(commands.inventoryDoubleClickPhrases),
         "open item", "open item",
         [](Configuration& c) { c.speechToText.commands.inventoryDoubleClickPhrases = {"open item"}; }, std::nullopt},
        {"speechToText.commands.inventoryRightClickPhrases", joined(commands.inventoryRightClickPhrases), "menu on",
         "menu on", [](Configuration& c) { c.speechToText.commands.inventoryRightClickPhrases = {"menu on"}; },
         std::nullopt},
        {"speechToText.commands.leadingFillers", joined(commands.leadingFillers), "um, uh", "um, uh",
         [](Configuration& c) { c.speechToText.commands.leadingFillers = {"um", "uh"}; }, std::nullopt},
        {"windowSearch.enabled", "false", "yes", "true", [](Configuration& c) { c.windowSearch.enabled = true; }, "ja"},
        {"windowSearch.vlmModel", d.windowSearch.vlmModel, "org/vision", "org/vision",
         [](Configuration& c) { c.windowSearch.vlmModel = "org/vision"; }, std::nullopt},
        {"windowSearch.describeBackend", "vurOnly", "onDeviceVLM", "onDeviceVLM",
         [](Configuration& c) { c.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::onDeviceVLM; },
         "ondevicevlm"},
        {"windowSearch.describeBlocking", "false", "true", "true",
         [](Configuration& c) { c.windowSearch.describeBlocking = true; }, "t"},
        {"windowSearch.describeMaxWindows", "8", "12", "12", [](Configuration& c) { c.windowSearch.describeMaxWindows = 12; },
         "1e1"},
        {"windowSearch.vlmMaxTokens", "1024", "512", "512", [](Configuration& c) { c.windowSearch.vlmMaxTokens = 512; },
         "512.5"},
        {"windowSearch.captureScale", "0.5", "0.75", "0.75", [](Configuration& c) { c.windowSearch.captureScale = 0.75; },
         "3/4"},
        {"windowSearch.describeSystemPrompt", d.windowSearch.describeSystemPrompt, "Describe briefly.",
         "Describe briefly.", [](Configuration& c) { c.windowSearch.describeSystemPrompt = "Describe briefly."; },
         std::nullopt},
        {"windowSearch.describePromptID", d.windowSearch.describePromptID, "my-prompt", "my-prompt",
         [](Configuration& c) { c.windowSearch.describePromptID = "my-prompt"; }, std::nullopt},
        {"windowSearch.captureOnSearch", "true", "false", "false",
         [](Configuration& c) { c.windowSearch.captureOnSearch = false; }, "never"},
        {"windowSearch.captureScope", "onScreen", "allWindows", "allWindows",
         [](Configuration& c) { c.windowSearch.captureScope = WindowSearchConfiguration::CaptureScope::allWindows; },
         "all"},
        {"windowSearch.indexTabs", "false", "on", "true", [](Configuration& c) { c.windowSearch.indexTabs = true; }, "one"},
        {"windowSearch.maxResults", "8", "20", "20", [](Configuration& c) { c.windowSearch.maxResults = 20; }, "+"},
        {"windowSearch.pickerLimit", "6", "4", "4", [](Configuration& c) { c.windowSearch.pickerLimit = 4; }, "0x4"},
        {"windowSearch.autoPick", "alwaysAsk", "whenConfident", "whenConfident",
         [](Configuration& c) { c.windowSearch.autoPick = WindowSearchConfiguration::AutoPickPolicy::whenConfident; },
         "WhenConfident"},
        {"windowSearch.autoPickConfidence", "80", "-0", "1", [](Configuration& c) { c.windowSearch.autoPickConfidence = 0; },
         "80%"},
        {"windowSearch.autoPickMargin", "0.2", "0.5", "0.5", [](Configuration& c) { c.windowSearch.autoPickMargin = 0.5; },
         "half"},
        {"windowSearch.observability", "picker", "trace", "trace",
         [](Configuration& c) { c.windowSearch.observability = WindowSearchConfiguration::ObservabilityTier::trace; },
         "TRACE"},
        {"windowSearch.sensitiveBundleDenylist", joined(d.windowSearch.sensitiveBundleDenylist),
         "org.keepassxc.KeePassXC", "org.keepassxc.KeePassXC",
         [](Configuration& c) { c.windowSearch.sensitiveBundleDenylist = {"org.keepassxc.KeePassXC"}; }, std::nullopt},
        {"agent.enabled", "false", "1", "true", [](Configuration& c) { c.agent.enabled = true; }, "10"},
        {"agent.vlmPlanner.modelID", d.agent.vlmPlanner.modelID, "org/planner", "org/planner",
         [](Configuration& c) { c.agent.vlmPlanner.modelID = "org/planner"; }, std::nullopt},
        {"agent.vlmPlanner.backend", "mlx", "localAPI", "localAPI",
         [](Configuration& c) { c.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::localAPI; }, "local"},
        {"agent.vlmPlanner.nativeTools", "auto", "off", "off",
         [](Configuration& c) { c.agent.vlmPlanner.nativeTools = VLMPlannerConfiguration::NativeToolsMode::off; },
         "automatic"},
        {"agent.vlmPlanner.conversational", "true", "no", "false",
         [](Configuration& c) { c.agent.vlmPlanner.conversational = false; }, "n"},
        {"agent.vlmPlanner.grounded", "false", "yes", "true", [](Configuration& c) { c.agent.vlmPlanner.grounded = true; },
         "yes!"},
        {"agent.vlmPlanner.groundingBackend", "plannerVLM", "locateAnything", "locateAnything",
         [](Configuration& c) {
             c.agent.vlmPlanner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::locateAnything;
         },
         "locateanything"},
        {"agent.vlmPlanner.groundingModelID", d.agent.vlmPlanner.groundingModelID, "org/grounder", "org/grounder",
         [](Configuration& c) { c.agent.vlmPlanner.groundingModelID = "org/grounder"; }, std::nullopt},
        {"agent.vlmPlanner.deliberateSamples", "1", "3", "3", [](Configuration& c) { c.agent.vlmPlanner.deliberateSamples = 3; },
         "three"},
        {"agent.vlmPlanner.maxTokens", "768", "1024", "1024", [](Configuration& c) { c.agent.vlmPlanner.maxTokens = 1024; },
         "1 024"},
        {"agent.vlmPlanner.normalizedCoordinates", "false", "true", "true",
         [](Configuration& c) { c.agent.vlmPlanner.normalizedCoordinates = true; }, "truee"},
        {"agent.vlmPlanner.systemPrompt", d.agent.vlmPlanner.systemPrompt, "Plan one step.", "Plan one step.",
         [](Configuration& c) { c.agent.vlmPlanner.systemPrompt = "Plan one step."; }, std::nullopt},
    };
}

TEST(ConfigFieldRegistry, EveryKeyPathReadsSetsAndRejects) {
    const auto table = rows();
    ASSERT_EQ(table.size(), ConfigFieldRegistry::fields().size());
    const Configuration& base = Configuration::defaultValue();

    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.keyPath);
        // The table order is part of the interface.
        EXPECT_EQ(ConfigFieldRegistry::fields()[i].keyPath, row.keyPath);
        const auto field = ConfigFieldRegistry::field(row.keyPath);
        ASSERT_TRUE(field);
        EXPECT_FALSE(field->summary.empty());
        EXPECT_EQ(field->value(base), row.before);

        // Accepted: exactly the named field changes, and the whole value comes back validated.
        auto expected = base;
        row.change(expected);
        expected = expected.validated();
        const auto result = ConfigFieldRegistry::set(base, row.keyPath, row.value);
        EXPECT_EQ(result.outcome, Outcome::set(row.before, row.after));
        EXPECT_TRUE(result.config == expected);

        if (row.rejected) {
            const auto rejected = ConfigFieldRegistry::set(base, row.keyPath, *row.rejected);
            EXPECT_EQ(rejected.outcome, Outcome::invalidValue()) << "text: \"" << *row.rejected << "\"";
            EXPECT_TRUE(rejected.config == base);
        }
    }
}

TEST(ConfigFieldRegistry, UnknownKeyPathsLeaveTheConfigurationUntouched) {
    // Not validated on the way back: a value validation would change shows it.
    Configuration config;
    config.userWantsEnabled = false;
    config.speechToText.vad.silenceTimeout = 99;
    for (const std::string keyPath : {"speechToText.Enabled", " speechToText.enabled", "speechToText.enabled ", "",
                                      "speechToText", "speechToText.hotkey", "moveEnabled", "agent.policy"}) {
        const auto result = ConfigFieldRegistry::set(config, keyPath, "true");
        EXPECT_EQ(result.outcome, Outcome::unknownKeyPath()) << keyPath;
        EXPECT_TRUE(result.config == config) << keyPath;
        EXPECT_FALSE(ConfigFieldRegistry::field(keyPath)) << keyPath;
    }
    const auto rejected = ConfigFieldRegistry::set(config, "speechToText.enabled", "enable");
    EXPECT_EQ(rejected.outcome, Outcome::invalidValue());
    EXPECT_TRUE(rejected.config == config);
}

TEST(ConfigFieldRegistry, AnyAcceptedSetValidatesTheWholeConfiguration) {
    Configuration config;
    config.userWantsEnabled = false;
    config.aiEnabled = false;
    config.speechToText.vad.silenceTimeout = 99;
    // Writes the value already present; the unrelated field is still clamped.
    const auto result = ConfigFieldRegistry::set(config, "agent.enabled", "false");
    EXPECT_EQ(result.outcome, Outcome::set("false", "false"));
    EXPECT_TRUE(result.config.userWantsEnabled);
    EXPECT_TRUE(result.config.aiEnabled);
    EXPECT_EQ(result.config.speechToText.vad.silenceTimeout, 4);
}

TEST(ConfigFieldRegistry, FlagTexts) {
    for (const std::string text : {"true", "TRUE", "Yes", "YES", "On", "1"})
        EXPECT_EQ(ConfigFieldRegistry::parseBool(text), true) << text;
    for (const std::string text : {"false", "No", "OFF", "0"})
        EXPECT_EQ(ConfigFieldRegistry::parseBool(text), false) << text;
    for (const std::string text : {"y", "n", "enable", " true", "true ", "", "01", "t", "ye s"})
        EXPECT_EQ(ConfigFieldRegistry::parseBool(text), std::nullopt) << text;
}

TEST(ConfigFieldRegistry, IntegerTexts) {
    EXPECT_EQ(ConfigFieldRegistry::parseInteger("+12"), 12);
    EXPECT_EQ(ConfigFieldRegistry::parseInteger("-12"), -12);
    EXPECT_EQ(ConfigFieldRegistry::parseInteger("007"), 7);
    EXPECT_EQ(ConfigFieldRegistry::parseInteger("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ConfigFieldRegistry::parseInteger("-9223372036854775808"), INT64_MIN);
    for (const std::string& text : std::vector<std::string>{"12.0", " 12", "12 ", "-", "+", "", "9223372036854775808", "-9223372036854775809",
                                   "99999999999999999999999", "+-1", "--1", "1e3", "0x10", "١٢", std::string("1\0", 2)})
        EXPECT_EQ(ConfigFieldRegistry::parseInteger(text), std::nullopt) << text;
}

TEST(ConfigFieldRegistry, NumberTexts) {
    EXPECT_EQ(ConfigFieldRegistry::parseNumber("1e3"), 1000.0);
    EXPECT_EQ(ConfigFieldRegistry::parseNumber("+1.5"), 1.5);
    EXPECT_EQ(ConfigFieldRegistry::parseNumber(".5"), 0.5);
    EXPECT_EQ(ConfigFieldRegistry::parseNumber("0x1p3"), 8.0);
    EXPECT_EQ(ConfigFieldRegistry::parseNumber("-INF"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ConfigFieldRegistry::parseNumber("1e999"), std::numeric_limits<double>::infinity());
    const auto nan = ConfigFieldRegistry::parseNumber("nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    for (const std::string& text : std::vector<std::string>{"", " 1.5", "1.5 ", "\t1", "\n1", "\v1", "\f1", "\r1", std::string("\0" "1", 2),
                                   std::string("1\0" "5", 3), "1,5", "1.5s", "e3", "-", "1..5"})
        EXPECT_EQ(ConfigFieldRegistry::parseNumber(text), std::nullopt) << text;
}

TEST(ConfigFieldRegistry, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    const auto dot = ConfigFieldRegistry::parseNumber("1.5");
    const auto comma = ConfigFieldRegistry::parseNumber("1,5");
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(dot, 1.5);
    EXPECT_EQ(comma, std::nullopt);
}

TEST(ConfigFieldRegistry, OutOfRangeNumbersAreAcceptedAndClamped) {
    const auto& base = Configuration::defaultValue();
    struct Case {
        std::string keyPath, text, after;
    };
    for (const auto& [keyPath, text, after] : std::vector<Case>{
             {"speechToText.transcriptProcessing.maxTokens", "100000", "8192"},
             {"speechToText.transcriptProcessing.timeout", "1e3", "180.0"},
             {"speechToText.transcriptProcessing.topP", "-inf", "0.05"},
             {"speechToText.vad.onsetRMS", "nan", "0.001"},
             {"speechToText.bluetoothAudioDelay.meteredRMSFloor", "0", "1e-06"},
             {"windowSearch.pickerLimit", "-9223372036854775808", "1"},
             {"agent.vlmPlanner.deliberateSamples", "99", "8"},
         }) {
        const auto result = ConfigFieldRegistry::set(base, keyPath, text);
        EXPECT_EQ(result.outcome.kind, Outcome::Kind::set) << keyPath;
        EXPECT_EQ(result.outcome.after, after) << keyPath;
    }
}

TEST(ConfigFieldRegistry, ListsSplitAtCommasAndDropBlankItems) {
    EXPECT_EQ(ConfigFieldRegistry::parseList(" a , ,b,, c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ConfigFieldRegistry::parseList(""), std::vector<std::string>{});
    EXPECT_EQ(ConfigFieldRegistry::parseList(" , ,, "), std::vector<std::string>{});
    EXPECT_EQ(ConfigFieldRegistry::parseList("one\n,\u00A0two\u2003"), (std::vector<std::string>{"one", "two"}));

    const auto result = ConfigFieldRegistry::set(Configuration::defaultValue(), "windowSearch.sensitiveBundleDenylist",
                                                 " a , ,b,, c ");
    EXPECT_EQ(result.outcome.after, "a, b, c");
    const auto emptied =
        ConfigFieldRegistry::set(Configuration::defaultValue(), "windowSearch.sensitiveBundleDenylist", "");
    EXPECT_EQ(emptied.outcome.after, "");
    EXPECT_TRUE(emptied.config.windowSearch.sensitiveBundleDenylist.empty());
}

TEST(ConfigFieldRegistry, OptionalTexts) {
    auto config = Configuration::defaultValue();
    config.speechToText.language = "de-DE";
    config.speechToText.inputDeviceUID = "mic";

    const auto cleared = ConfigFieldRegistry::set(config, "speechToText.language", "  ");
    EXPECT_EQ(cleared.outcome, Outcome::set("de-DE", ""));
    EXPECT_EQ(cleared.config.speechToText.language, std::nullopt);

    const auto noDevice = ConfigFieldRegistry::set(config, "speechToText.inputDeviceUID", "");
    EXPECT_EQ(noDevice.outcome, Outcome::set("mic", ""));
    EXPECT_EQ(noDevice.config.speechToText.inputDeviceUID, std::nullopt);

    // The field takes the space as given; validation of the section then treats a blank
    // device as none.
    Configuration applied = config;
    ASSERT_TRUE(ConfigFieldRegistry::field("speechToText.inputDeviceUID")->apply(applied, " "));
    EXPECT_EQ(applied.speechToText.inputDeviceUID, " ");
    EXPECT_EQ(ConfigFieldRegistry::set(config, "speechToText.inputDeviceUID", " ").outcome, Outcome::set("mic", ""));
}

TEST(ConfigFieldRegistry, EmptyPromptsComeBackAsTheirDefaults) {
    auto config = Configuration::defaultValue();
    config.windowSearch.describeSystemPrompt = "custom";
    const auto describe = ConfigFieldRegistry::set(config, "windowSearch.describeSystemPrompt", "");
    EXPECT_EQ(describe.outcome, Outcome::set("custom", WindowSearchConfiguration::defaultDescribePrompt()));

    const auto planner = ConfigFieldRegistry::set(config, "agent.vlmPlanner.systemPrompt", " \n");
    EXPECT_EQ(planner.outcome.after, std::string(AgentPlannerPrompt::system));

    // Text rows keep what was typed, surrounding spaces included.
    const auto kept = ConfigFieldRegistry::set(config, "speechToText.transcriptProcessing.systemPrompt", "  hi  ");
    EXPECT_EQ(kept.outcome.after, "  hi  ");
}

TEST(ConfigFieldRegistry, KeyPathsAreSortedAndUnique) {
    const auto keys = ConfigFieldRegistry::keyPaths();
    ASSERT_EQ(keys.size(), 83u);
    EXPECT_EQ(keys.front(), "agent.enabled");
    EXPECT_EQ(keys.back(), "windowSearch.vlmModel");
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(ConfigFieldRegistry, PrintedForms) {
    auto config = Configuration::defaultValue();
    config.speechToText.vad.maxDuration = 5;
    config.speechToText.commands.prefixes = {};
    config.speechToText.bluetoothAudioDelay.meteredRMSFloor = 0.000001;
    config.windowSearch.autoPickConfidence = -3;
    EXPECT_EQ(ConfigFieldRegistry::field("speechToText.vad.maxDuration")->value(config), "5.0");
    EXPECT_EQ(ConfigFieldRegistry::field("speechToText.commands.prefixes")->value(config), "");
    EXPECT_EQ(ConfigFieldRegistry::field("speechToText.bluetoothAudioDelay.meteredRMSFloor")->value(config), "1e-06");
    EXPECT_EQ(ConfigFieldRegistry::field("windowSearch.autoPickConfidence")->value(config), "-3");
}

}  // namespace
using namespace settings_ConfigFieldRegistryTests;
}  // namespace quorlane
