/*
 * Pins the search settings: their default values, the limits applied by validation, the rules for
 * reading and writing JSON, and the choices derived from them, such as the describe prompt and
 * model label. Decoding and validation are separate steps: reading keeps an out-of-range number as
 * it is, and validated() returns a corrected copy. The tests mostly start from a default
 * configuration, change a field or two and read one result. Several rely on the order of the
 * built-in prompts, taking them by position from PromptLibrary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/Json.hpp"
#include "inference/PromptLibrary.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {
namespace search_WindowSearchConfigurationTests {

using Config = WindowSearchConfiguration;

// The inner parse throws on text that is not JSON, so the failures returned here are those of
// well-formed JSON with unsuitable content.
std::expected<Config, JsonDecodeError> decode(const char* text) {
    return Config::fromJson(nlohmann::json::parse(text));
}

TEST(WindowSearchConfiguration, Defaults) {
    const auto& d = Config::defaultValue();
    EXPECT_TRUE(d.isValid());
    // The defaults must already lie within the limits, otherwise validating an untouched
    // configuration would change it.
    EXPECT_EQ(d.validated(), d);
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.describeBackend, Config::DescribeBackend::vurOnly);
    EXPECT_EQ(d.maxResults, 8);
    EXPECT_EQ(d.pickerLimit, 6);
    EXPECT_EQ(d.autoPickConfidence, 80);
    EXPECT_EQ(d.autoPickMargin, 0.2);
    EXPECT_EQ(d.vlmModel, "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit");
    EXPECT_EQ(d.vlmMaxTokens, 1024);
    EXPECT_EQ(d.captureScale, 0.5);
    EXPECT_EQ(d.describeMaxWindows, 8);
    EXPECT_EQ(d.describePromptID, "describe.affordance-dense");
    EXPECT_EQ(d.textSearchHotkey, HotKey{});
    EXPECT_EQ(d.sensitiveBundleDenylist.size(), 8u);
    EXPECT_EQ(d.sensitiveBundleDenylist.front(), "com.1password.1password");
    EXPECT_EQ(d.sensitiveBundleDenylist.back(), "com.apple.wallet");
    // The length and the count of line breaks below catch an accidental edit of the long prompt,
    // and the comparison between them ties it to the first built-in prompt.
    EXPECT_EQ(d.describeSystemPrompt.size(), 761u);
    EXPECT_EQ(d.describeSystemPrompt, PromptLibrary::builtins()[0].text);
    EXPECT_EQ(std::count(d.describeSystemPrompt.begin(), d.describeSystemPrompt.end(), '\n'), 2);
}

// Each check edits a fresh configuration, compares one field of the validated copy, and then
// expects the edited original to report itself as invalid. Most limits are tried from below and
// from above.
TEST(WindowSearchConfiguration, ValidationClamps) {
    auto check = [](auto edit, auto read, auto expected) {
        Config c;
        edit(c);
        EXPECT_EQ(read(c.validated()), expected);
        EXPECT_FALSE(c.isValid());
    };
    // NaN needs its own cases because every ordered comparison with it is false, so a plain clamp
    // would let it through. It ends up at the lower limit.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    check([](Config& c) { c.maxResults = 0; }, [](const Config& c) { return c.maxResults; }, 1);
    check([](Config& c) { c.maxResults = 500; }, [](const Config& c) { return c.maxResults; }, 50);
    check([](Config& c) { c.pickerLimit = 0; }, [](const Config& c) { return c.pickerLimit; }, 1);
    // The picker cannot show more than there are results: 20 is cut to the default maxResults of
    // 8.
    check([](Config& c) { c.pickerLimit = 20; }, [](const Config& c) { return c.pickerLimit; }, 8);
    // With 30 results allowed, the picker's own ceiling of 12 takes over.
    check([](Config& c) { c.pickerLimit = 20, c.maxResults = 30; }, [](const Config& c) { return c.pickerLimit; }, 12);
    // maxResults has to be clamped first: 0 becomes 1, and the picker limit is then cut from 6 to
    // that 1. Using the raw 0 would give an upper limit below the lower one.
    check([](Config& c) { c.pickerLimit = 6, c.maxResults = 0; }, [](const Config& c) { return c.pickerLimit; }, 1);
    check([](Config& c) { c.autoPickMargin = -1; }, [](const Config& c) { return c.autoPickMargin; }, 0.0);
    check([&](Config& c) { c.autoPickMargin = nan; }, [](const Config& c) { return c.autoPickMargin; }, 0.0);
    check([](Config& c) { c.autoPickMargin = 12.5; }, [](const Config& c) { return c.autoPickMargin; }, 10.0);
    check([](Config& c) { c.captureScale = 0; }, [](const Config& c) { return c.captureScale; }, 0.1);
    check([&](Config& c) { c.captureScale = nan; }, [](const Config& c) { return c.captureScale; }, 0.1);
    check([](Config& c) { c.captureScale = 1.5; }, [](const Config& c) { return c.captureScale; }, 1.0);
    check([](Config& c) { c.vlmMaxTokens = 1; }, [](const Config& c) { return c.vlmMaxTokens; }, 16);
    check([](Config& c) { c.vlmMaxTokens = 4096; }, [](const Config& c) { return c.vlmMaxTokens; }, 2048);
    check([](Config& c) { c.autoPickConfidence = 0; }, [](const Config& c) { return c.autoPickConfidence; }, 1);
    check([](Config& c) { c.autoPickConfidence = 150; }, [](const Config& c) { return c.autoPickConfidence; }, 100);
    check([](Config& c) { c.describeMaxWindows = 0; }, [](const Config& c) { return c.describeMaxWindows; }, 1);
    check([](Config& c) { c.describeMaxWindows = 99; }, [](const Config& c) { return c.describeMaxWindows; }, 50);
}

// A prompt of nothing but white space is replaced by the default. One with real text is kept
// exactly, including the spaces around it, and counts as valid.
TEST(WindowSearchConfiguration, ValidationOfTextsAndDenylist) {
    Config blank;
    blank.describeSystemPrompt = "  \n\t\n ";
    EXPECT_EQ(blank.validated().describeSystemPrompt, Config::defaultDescribePrompt());
    Config padded;
    padded.describeSystemPrompt = "  my prompt \n";
    EXPECT_EQ(padded.validated().describeSystemPrompt, "  my prompt \n");
    EXPECT_TRUE(padded.isValid());

    Config list;
    // Duplicates are dropped with the first occurrence kept in place. The comparison respects
    // case, so "ORG.A" survives beside "org.a".
    list.sensitiveBundleDenylist = {"org.a", "org.b", "org.a", "ORG.A", "org.b"};
    EXPECT_EQ(list.validated().sensitiveBundleDenylist, (std::vector<std::string>{"org.a", "org.b", "ORG.A"}));
}

// An ID is sensitive when it is on the list itself or is an alias of an entry on the list. An
// absent ID never matches, and list entries are compared with their exact case.
TEST(WindowSearchConfiguration, SensitiveIdentities) {
    const auto& list = Config::defaultValue().sensitiveBundleDenylist;
    const std::set<std::string> denylist(list.begin(), list.end());
    EXPECT_FALSE(Config::isSensitive(std::nullopt, denylist));
    EXPECT_TRUE(Config::isSensitive("com.apple.wallet", denylist));
    EXPECT_FALSE(Config::isSensitive("com.apple.Wallet", denylist));
    // The same password managers as Linux presents them.
    for (const char* id : {"1password", "1Password", "bitwarden", "Bitwarden", "org.keepassxc.KeePassXC", "KeePassXC",
                           "keepassxc", "enpass", "com.bitwarden.desktop"})
        EXPECT_TRUE(Config::isSensitive(id, denylist)) << id;
    EXPECT_FALSE(Config::isSensitive("firefox", denylist));
    // An alias counts only while its stored entry is on the list.
    EXPECT_FALSE(Config::isSensitive("bitwarden", std::set<std::string>{"com.1password.1password"}));
    // The alias reaches this entry on its own, so the list does not need to hold any other
    // 1Password ID.
    EXPECT_TRUE(Config::isSensitive("1password", std::set<std::string>{"com.agilebits.onepassword7"}));
    // An alias whose stored entry is missing from the default list would have no effect under the
    // defaults, so each one is checked against it.
    for (const auto& alias : Config::denylistAliases())
        EXPECT_NE(std::find(list.begin(), list.end(), alias.storedID), list.end()) << alias.storedID;
}

// Three kinds of leniency are told apart. Missing and null keys take the default, unknown enum
// names and unreadable nested values are tolerated, and a plain field of the wrong type fails the
// whole decode.
TEST(WindowSearchConfiguration, DecodingRules) {
    EXPECT_EQ(decode("{}"), Config::defaultValue());
    // Many bad values at once must not cost the good one: maxResults is still read as 3 while the
    // others fall back.
    auto mixed = decode(R"({"describeBackend": "gpu", "maxResults": 3, "observability": 5, "vlmRuntime": null,
                            "api": {"baseURL": 1}, "userPrompts": [{"id": "x"}], "textSearchHotkey": "F1"})");
    ASSERT_TRUE(mixed) << mixed.error().describe();
    EXPECT_EQ(mixed->describeBackend, Config::DescribeBackend::vurOnly);
    EXPECT_EQ(mixed->maxResults, 3);
    EXPECT_EQ(mixed->observability, Config::ObservabilityTier::picker);
    EXPECT_TRUE(mixed->userPrompts.empty());
    // Limits belong to validated(), so a caller that needs values in range has to validate after
    // decoding.
    EXPECT_EQ(decode(R"({"maxResults": 500})")->maxResults, 500) << "no clamping while decoding";
    EXPECT_EQ(decode(R"({"maxResults": null})")->maxResults, 8);

    // No conversions are made: "3" is not a number, 1 is not a boolean, true is not a number, and
    // 2.5 is not rounded to an integer.
    for (const char* text : {R"({"maxResults": "3"})", R"({"enabled": 1})", R"({"sensitiveBundleDenylist": "a"})",
                             R"({"sensitiveBundleDenylist": [1]})", R"({"autoPickMargin": "0.5"})",
                             R"({"describePromptID": 3})", R"({"captureScale": true})", R"({"maxResults": 2.5})"})
        EXPECT_FALSE(decode(text)) << text;
    EXPECT_FALSE(Config::fromJson(nlohmann::json::array()));
}

// Sets a mix of enums, numbers and nested values away from their defaults, so a field lost in
// encoding or decoding would show as an inequality.
TEST(WindowSearchConfiguration, EncodesEveryKeyAndRoundTrips) {
    Config c;
    c.enabled = true;
    c.describeBackend = Config::DescribeBackend::remoteAPI;
    c.captureScope = Config::CaptureScope::allWindows;
    c.observability = Config::ObservabilityTier::trace;
    c.autoPick = Config::AutoPickPolicy::whenConfident;
    c.autoPickMargin = 0.35;
    c.vlmRuntime = Config::VlmRuntime::gguf;
    c.api = APIEndpointConfig{"https://api.example.com/v1", "k", "gpt-4o"};
    c.userPrompts = {PromptEntry{"mine", "Mine", "text", PromptKind::describe, false, "", {}}};
    const auto json = c.toJson();
    // Every key is written, even for values left at their defaults. A new stored setting changes
    // this count, which is a reminder to cover it here.
    EXPECT_EQ(json.size(), 24u);
    EXPECT_EQ(json["describeBackend"], "remoteAPI");
    EXPECT_EQ(json["captureScope"], "allWindows");
    EXPECT_EQ(dumpJson(json["captureScale"]), "0.5");
    EXPECT_EQ(dumpJson(json["maxResults"]), "8");
    EXPECT_EQ(Config::fromJson(json), c);
    // Equal configurations must hash alike, also after a round trip. The set below relies on it to
    // merge the two copies of c and end with two elements.
    EXPECT_EQ(std::hash<Config>{}(*Config::fromJson(json)), std::hash<Config>{}(c));
    std::unordered_set<Config> set{c, Config::defaultValue(), c};
    EXPECT_EQ(set.size(), 2u);
}

// The label is empty for backends that use no model, even with an API model set. On-device models
// show the last part of their path, and API backends show the model name, or "API" when it is
// blank.
TEST(WindowSearchConfiguration, DescribeModelLabel) {
    Config c;
    struct Case {
        Config::DescribeBackend backend;
        std::string apiModel;
        std::optional<std::string> label;
    };
    for (const auto& [backend, apiModel, label] :
         {Case{Config::DescribeBackend::off, "m", std::nullopt}, Case{Config::DescribeBackend::vurOnly, "m", std::nullopt},
          Case{Config::DescribeBackend::onDeviceVLM, "", "Qwen3-VL-4B-Instruct-MLX-6bit"},
          Case{Config::DescribeBackend::remoteAPI, "", "API"}, Case{Config::DescribeBackend::localAPI, "llava", "llava"}}) {
        c.describeBackend = backend;
        c.api.model = apiModel;
        EXPECT_EQ(c.describeModelLabel(), label) << enumName(backend);
    }
    c.describeBackend = Config::DescribeBackend::onDeviceVLM;
    // A path of separators alone has no last part to show, so the whole string is returned and the
    // label is never blank.
    c.vlmModel = "//";
    EXPECT_EQ(c.describeModelLabel(), "//");
}

// Traces the order of choice. The default prompt ID gives way to a model's preferred prompt, while
// any other known ID is used as chosen, whether it names a built-in, custom or user prompt.
TEST(WindowSearchConfiguration, EffectiveDescribePrompt) {
    const std::string concise = PromptLibrary::builtins()[1].text;
    const std::string affordance = Config::defaultDescribePrompt();
    Config c;
    // This model has no preference, so the default prompt stands.
    EXPECT_EQ(c.effectiveDescribePrompt("unknown/model"), affordance);
    EXPECT_EQ(c.effectiveDescribePrompt("mlx-community/LFM2-VL-450M-8bit"), concise) << "model preference";
    c.describePromptID = "describe.visual-only";
    EXPECT_EQ(c.effectiveDescribePrompt("mlx-community/LFM2-VL-450M-8bit"), PromptLibrary::builtins()[2].text)
        << "a chosen prompt beats the model's preference";
    // This ID selects the text in describeSystemPrompt, which has no influence under the other IDs
    // tried here.
    c.describePromptID = "describe.custom";
    c.describeSystemPrompt = "my own prompt";
    EXPECT_EQ(c.effectiveDescribePrompt("mlx-community/LFM2-VL-450M-8bit"), "my own prompt");
    // An unknown ID falls back to the built-in default and not to the custom text, although that
    // is still set from the step before.
    c.describePromptID = "no.such.prompt";
    EXPECT_EQ(c.effectiveDescribePrompt("x"), affordance);
    c.describePromptID = "user.1";
    c.userPrompts = {PromptEntry{"user.1", "U", "user text", PromptKind::describe, false, "", {}}};
    EXPECT_EQ(c.effectiveDescribePrompt("x"), "user text");
}

TEST(WindowSearchConfiguration, DisplayNames) {
    using Tier = Config::ObservabilityTier;
    EXPECT_EQ(displayName(Tier::silent), "Just raise the best match");
    EXPECT_EQ(displayName(Tier::trace), "Show the full pipeline, then pick");
    EXPECT_EQ(displayName(Config::AutoPickPolicy::whenConfident), "Auto-pick a confident, clear winner");
    EXPECT_EQ(displayName(Config::CaptureScope::allWindows), "All windows (incl. other workspaces; best-effort)");
    EXPECT_EQ(backendCategory(Config::DescribeBackend::onDeviceVLM), BackendCategory::mlx);
    EXPECT_EQ(backendCategory(Config::DescribeBackend::off), BackendCategory::system);
    // The interface offers only the mlx runtime, although the enum also has gguf and a
    // configuration holding it survives the JSON round trip above.
    ASSERT_EQ(selectableInUI().size(), 1u);
    EXPECT_EQ(selectableInUI()[0], Config::VlmRuntime::mlx);
    // Names are matched with exact case, so a capital first letter is enough to find nothing.
    EXPECT_EQ(enumFromName<Config::DescribeBackend>("OnDeviceVLM"), std::nullopt);
}

}  // namespace
using namespace search_WindowSearchConfigurationTests;
}  // namespace quorlane
