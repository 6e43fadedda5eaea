/*
 * Pins down how a planner configuration is written to JSON, read back, repaired and hashed.
 * Decoding is forgiving for the mode and backend names and for the api object, which fall back to
 * their defaults key by key, and strict for the remaining keys, where a wrong type fails the whole
 * value. Ranges and blanks are repaired in a separate step by validated(), and isValid() tells
 * whether that step would change something.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "agent/VLMPlannerConfiguration.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace agent_VLMPlannerConfigurationTests {

using Planner = VLMPlannerConfiguration;
using Ground = Planner::GroundingBackend;

// The text must be well-formed JSON, because nlohmann's parse throws on a syntax error. A
// well-formed document of the wrong shape comes back as the error side of the expected instead.
std::expected<Planner, JsonDecodeError> decode(const char* text) {
    return Planner::fromJson(nlohmann::json::parse(text));
}

TEST(VLMPlannerConfiguration, Default) {
    const auto& d = Planner::defaultValue();
    EXPECT_EQ(d.nativeTools, Planner::NativeToolsMode::automatic);
    EXPECT_EQ(d.backend, Planner::Backend::mlx);
    EXPECT_EQ(d.modelID, "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit");
    EXPECT_FALSE(d.normalizedCoordinates);
    EXPECT_EQ(d.maxTokens, 768);
    EXPECT_EQ(d.api, APIEndpointConfig{});
    EXPECT_EQ(d.systemPrompt, AgentPlannerPrompt::system);
    EXPECT_TRUE(d.conversational);
    EXPECT_FALSE(d.grounded);
    EXPECT_EQ(d.groundingBackend, Ground::plannerVLM);
    EXPECT_EQ(d.groundingModelID, GroundingModelCatalog::defaultLocateAnythingModel);
    EXPECT_EQ(d.deliberateSamples, 1);
    EXPECT_TRUE(d.isValid());

    const auto json = d.toJson();
    // One key for each of the twelve fields checked above, so a new serialised field has to raise
    // this count.
    EXPECT_EQ(json.size(), 12u);
    EXPECT_EQ(json["nativeTools"], "auto");
    EXPECT_EQ(dumpJson(json["api"]), R"({"apiKey":"","baseURL":"","model":""})");
    EXPECT_EQ(Planner::fromJson(json), d);
    EXPECT_EQ(decode("{}"), d);
}

// Every field differs from its default, so a key lost on the way would show. Values that
// validated() would change, such as 5 tokens, 99 samples and the blank prompt, must survive
// untouched.
TEST(VLMPlannerConfiguration, RoundTripsUnvalidatedValues) {
    Planner p;
    p.nativeTools = Planner::NativeToolsMode::off;
    p.backend = Planner::Backend::remoteAPI;
    p.modelID = "";
    p.normalizedCoordinates = true;
    p.maxTokens = 5;
    p.api = {"https://example.test/v1", "sk-1", "gpt"};
    p.systemPrompt = "  ";
    p.conversational = false;
    p.grounded = true;
    p.groundingBackend = Ground::locateAnything;
    p.groundingModelID = "unknown";
    p.deliberateSamples = 99;
    EXPECT_EQ(Planner::fromJson(p.toJson()), p);
}

TEST(VLMPlannerConfiguration, TolerantKeysFallBack) {
    const auto& d = Planner::defaultValue();
    struct Case {
        const char* json;
        Planner::NativeToolsMode tools;
        Planner::Backend backend;
        Ground ground;
        // The api object is taken whole or not at all: a lone baseURL gives the default config,
        // while an object with baseURL, apiKey and model is kept even when apiKey is empty.
        bool apiIsDefault;
    };
    // Names match by exact case, so LocateAnything falls back while localAPI in the same document
    // is still taken.
    const Case cases[] = {
        {R"({"nativeTools": "sometimes"})", d.nativeTools, d.backend, d.groundingBackend, true},
        {R"({"nativeTools": "on", "backend": "cloud"})", Planner::NativeToolsMode::on, d.backend, d.groundingBackend,
         true},
        {R"({"nativeTools": 1, "backend": "localAPI", "groundingBackend": "LocateAnything"})", d.nativeTools,
         Planner::Backend::localAPI, d.groundingBackend, true},
        {R"({"groundingBackend": "locateAnything", "api": {"baseURL": "http://x"}})", d.nativeTools, d.backend,
         Ground::locateAnything, true},
        {R"({"api": "http://x", "backend": null})", d.nativeTools, d.backend, d.groundingBackend, true},
        {R"({"api": {"baseURL": "http://x", "apiKey": "", "model": "m"}})", d.nativeTools, d.backend,
         d.groundingBackend, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto p = decode(c.json);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->nativeTools, c.tools);
        EXPECT_EQ(p->backend, c.backend);
        EXPECT_EQ(p->groundingBackend, c.ground);
        EXPECT_EQ(p->api == APIEndpointConfig{}, c.apiIsDefault);
    }
}

TEST(VLMPlannerConfiguration, StrictKeysFailTheValue) {
    // Booleans are not read from 0 or from text, and numbers not from quoted digits. The last two
    // documents fail because their top level is not an object.
    for (const char* text :
         {R"({"grounded": "true"})", R"({"modelID": 5})", R"({"normalizedCoordinates": 0})", R"({"maxTokens": "768"})",
          R"({"maxTokens": 1.5})", R"({"systemPrompt": ["a"]})", R"({"conversational": "no"})",
          R"({"groundingModelID": false})", R"({"deliberateSamples": {}})", R"([])", R"("planner")"}) {
        EXPECT_FALSE(decode(text)) << text;
    }
    // Decoding neither clamps nor fills blanks.
    auto p = decode(R"({"maxTokens": 1e4, "deliberateSamples": 0, "systemPrompt": "", "groundingModelID": " "})");
    ASSERT_TRUE(p);
    // 1e4 parses as a floating-point number but has a whole value, so it is accepted as 10000,
    // whereas 1.5 above is refused.
    EXPECT_EQ(p->maxTokens, 10000);
    EXPECT_EQ(p->deliberateSamples, 0);
    EXPECT_EQ(p->systemPrompt, "");
    EXPECT_EQ(p->groundingModelID, " ");
}

// The grounding rules interact: a blank id is filled with the default model and so keeps
// locateAnything, whereas an id that is set but not runnable switches the backend to plannerVLM
// and stays as written. Ids are not trimmed, so the default id with a space on either side counts
// as unknown.
TEST(VLMPlannerConfiguration, Validation) {
    const std::string defaultID(GroundingModelCatalog::defaultLocateAnythingModel);
    struct Case {
        const char* name;
        Ground ground;
        std::string groundingID;
        Ground groundOut;
        std::string groundingIDOut;
    };
    const Case cases[] = {
        {"default model runs", Ground::locateAnything, defaultID, Ground::locateAnything, defaultID},
        {"other runnable model", Ground::locateAnything, std::string(GroundingModelCatalog::locateAnythingCppQ4),
         Ground::locateAnything, std::string(GroundingModelCatalog::locateAnythingCppQ4)},
        {"bare repository id", Ground::locateAnything, std::string(GroundingModelCatalog::locateAnythingCppRepo),
         Ground::locateAnything, std::string(GroundingModelCatalog::locateAnythingCppRepo)},
        {"unknown model", Ground::locateAnything, "someone/else", Ground::plannerVLM, "someone/else"},
        {"model that cannot run", Ground::locateAnything, "mlx-community/LocateAnything-3B-4bit", Ground::plannerVLM,
         "mlx-community/LocateAnything-3B-4bit"},
        {"blank id", Ground::locateAnything, " \t\n", Ground::locateAnything, defaultID},
        {"padded id", Ground::locateAnything, " " + defaultID + " ", Ground::plannerVLM, " " + defaultID + " "},
        {"planner never changes", Ground::plannerVLM, "someone/else", Ground::plannerVLM, "someone/else"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Planner p;
        p.groundingBackend = c.ground;
        p.groundingModelID = c.groundingID;
        const auto v = p.validated();
        EXPECT_EQ(v.groundingBackend, c.groundOut);
        EXPECT_EQ(v.groundingModelID, c.groundingIDOut);
        EXPECT_EQ(v.validated(), v);
    }

    Planner p;
    // The Unicode line separator counts as blank along with the ordinary line breaks, so the
    // default prompt replaces this one.
    p.systemPrompt = "\n\r\n\u2028";
    EXPECT_EQ(p.validated().systemPrompt, AgentPlannerPrompt::system);
    p.systemPrompt = "  Be brief.\n";
    EXPECT_EQ(p.validated().systemPrompt, "  Be brief.\n");

    // Token limits are clamped to 256 through 2048, with both bounds kept as they are: 100 rises
    // to 256 and 5000 drops to 2048.
    const std::tuple<std::int64_t, std::int64_t> tokens[] = {
        {100, 256}, {5000, 2048}, {256, 256}, {2048, 2048}, {INT64_MIN, 256}};
    for (auto [in, out] : tokens) {
        p.maxTokens = in;
        EXPECT_EQ(p.validated().maxTokens, out);
    }
    // Samples are clamped to 1 through 8, so 0 and -4 become 1 and 20 becomes 8.
    const std::tuple<std::int64_t, std::int64_t> samples[] = {{0, 1}, {20, 8}, {-4, 1}, {3, 3}};
    for (auto [in, out] : samples) {
        p.deliberateSamples = in;
        EXPECT_EQ(p.validated().deliberateSamples, out);
    }
    EXPECT_FALSE(p.isValid());  // the prompt above is kept, but maxTokens INT64_MIN was clamped

    // The rest passes unchanged, even when empty or unconfigured.
    Planner q;
    q.modelID = "";
    q.api = {"not a url", "", ""};
    q.backend = Planner::Backend::localAPI;
    EXPECT_EQ(q.validated(), q);
}

TEST(VLMPlannerConfiguration, CoordinateSpaceAndCategories) {
    Planner p;
    EXPECT_EQ(p.coordinateSpace(), ModelCoordinateSpace::imagePixels());
    p.normalizedCoordinates = true;
    EXPECT_EQ(p.coordinateSpace(), ModelCoordinateSpace::normalizedUnit());
    EXPECT_NE(ModelCoordinateSpace::downsampledPixels({1000, 1000}), ModelCoordinateSpace::downsampledPixels({10, 10}));
    EXPECT_EQ(ModelCoordinateSpace::downsampledPixels({1000, 1000}).downsampledSize()->width, 1000);
    EXPECT_EQ(ModelCoordinateSpace::imagePixels().downsampledSize(), std::nullopt);

    EXPECT_EQ(backendCategory(Planner::Backend::mlx), BackendCategory::mlx);
    EXPECT_EQ(backendCategory(Planner::Backend::localAPI), BackendCategory::localAPI);
    EXPECT_EQ(backendCategory(Planner::Backend::remoteAPI), BackendCategory::remoteAPI);
    EXPECT_EQ(backendCategory(Ground::plannerVLM), BackendCategory::system);
    EXPECT_EQ(backendCategory(Ground::locateAnything), BackendCategory::native);

    EXPECT_EQ(enumFromName<Planner::NativeToolsMode>("auto"), Planner::NativeToolsMode::automatic);
    // Lookup goes by the serialised name, so the C++ enumerator's spelling is not found.
    EXPECT_EQ(enumFromName<Planner::NativeToolsMode>("automatic"), std::nullopt);
    EXPECT_EQ(allCases<Planner::GroundingBackend>().size(), 2u);
}

TEST(VLMPlannerConfiguration, HashingFollowsEquality) {
    Planner a;
    Planner b;
    b.api.apiKey = "k";
    // a equals the default value and collapses into it, while b differs by its apiKey alone and
    // stays, leaving two of three. Equal configurations must hash alike for this to hold.
    std::unordered_set<Planner> set{a, Planner::defaultValue(), b};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
using namespace agent_VLMPlannerConfigurationTests;
}  // namespace quorlane
