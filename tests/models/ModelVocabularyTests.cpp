/*
 * Pins the small value types that describe a model and the texts derived from them: details
 * guessed from a name, JSON forms, category labels, sizes and unload timing. Most tests are tables
 * of inputs and expected results, so a new rule usually means a new row. The JSON checks go both
 * ways, since a descriptor has to survive being written and read back, and unusable input must be
 * refused as a whole.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/Json.hpp"
#include "models/BackendCategory.hpp"
#include "models/ModelDescriptor.hpp"
#include "models/ModelLifecyclePolicy.hpp"
#include "models/ModelStorage.hpp"
#include "models/ModelTechnicalDetails.hpp"

namespace quorlane {
namespace models_ModelVocabularyTests {

// The name is split at spaces and hyphens, among others, and a word counts if it ends in "b" or
// "m" in either case and holds a digit. In "LFM2.5-VL-450M-MLX-6bit" that picks "450M", since
// "6bit" ends in "t". The word is returned with its spelling unchanged, so "20b" stays lower case.
TEST(ModelTechnicalDetails, InfersParametersFromTheName) {
    const struct {
        const char* name;
        std::optional<std::string> parameters;
    } cases[] = {
        {"Qwen3 1.7B (4-bit MLX) mlx-community/Qwen3-1.7B-4bit", "1.7B"},
        {"LiquidAI/LFM2.5-VL-450M-MLX-6bit", "450M"},
        {"mlx-community/gemma-4-e2b-it-4bit", "e2b"},
        {"Hcompany/Holo-3.1-4B", "4B"},
        {"mlx-community/gpt-oss-20b-MXFP4-Q8", "20b"},
        {"Qwen2.5_7B", "Qwen2.5_7B"},      // "_" is no separator
        {"whisper medium", std::nullopt},  // "mediu" holds no digit
        {"b", std::nullopt},
        {"mb", std::nullopt},
        {"", std::nullopt},
        {"model \u0663B", "\u0663B"},  // an Arabic-Indic digit counts as numeric
    };
    for (const auto& c : cases) EXPECT_EQ(ModelTechnicalDetails::inferred(c.name).parameters, c.parameters) << c.name;
}

// Matching ignores case, and the result is the table's spelling: "Q8_0" gives "q8_0", while "4bit"
// and "4-bit" both give "4-bit". The order of the table decides, not the position in the name. A
// bare "Q8" matches nothing.
TEST(ModelTechnicalDetails, InfersQuantisationInTableOrder) {
    const struct {
        const char* name;
        std::optional<std::string> quantization;
    } cases[] = {
        {"Foo-Q8_0.gguf", "q8_0"},    {"x-Q4_K_M-8bit", "q4_k"},  // q4_k is tested before 8bit
        {"Qwen3-1.7B-4bit", "4-bit"}, {"model 6-bit", "6-bit"},  {"m-8BIT", "8-bit"},
        {"model-NVFP4", "NVFP4"},     {"x-fp8-dynamic", "FP8"},  {"gpt-oss-20b-MXFP4-Q8", std::nullopt},
        {"Qwen3-8B", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelTechnicalDetails::inferred(c.name).quantization, c.quantization) << c.name;
}

TEST(ModelTechnicalDetails, SummaryAndJson) {
    const auto details = ModelTechnicalDetails::inferred("Qwen3 1.7B (4-bit MLX)", "MLX text");
    EXPECT_EQ(details.summaryText(), "1.7B \u00B7 4-bit \u00B7 MLX text");
    // Empty and missing parts are both skipped, so no separator is left dangling around "MLX".
    EXPECT_EQ((ModelTechnicalDetails{"", std::nullopt, "MLX", ""}).summaryText(), "MLX");
    EXPECT_EQ(ModelTechnicalDetails{}.summaryText(), "");

    // The fourth field is unset here and is left out of the object, not written as null.
    EXPECT_EQ(dumpJson(details.toJson()),
              R"({"parameters":"1.7B","quantization":"4-bit","representation":"MLX text"})");
    EXPECT_EQ(ModelTechnicalDetails::fromJson(details.toJson()), details);
    EXPECT_EQ(ModelTechnicalDetails::fromJson(nlohmann::json::object()), ModelTechnicalDetails{});
    // Missing fields are accepted, but a field of the wrong type makes the whole read fail.
    EXPECT_FALSE(ModelTechnicalDetails::fromJson(nlohmann::json::parse(R"({"parameters": 7})")));
}

// A model is in-process only if its category is not an API one and it has no endpoint; either
// condition alone rules it out.
TEST(ModelDescriptor, InProcessJsonAndEquality) {
    ModelDescriptor api{"stt.api",
                        "API (local)",
                        ModelModality::speechToText,
                        BackendCategory::localAPI,
                        0,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        false};
    EXPECT_FALSE(api.isInProcess());  // an API category, even without endpoint
    ModelDescriptor system = api;
    system.category = BackendCategory::system;
    EXPECT_TRUE(system.isInProcess());
    system.endpoint = ParsedURL::parse("http://127.0.0.1:1234/v1");
    EXPECT_FALSE(system.isInProcess());  // an endpoint makes it remote whatever the category

    ModelDescriptor full{"transcript.mlx:o/m",
                         "M",
                         ModelModality::transcriptProcessing,
                         BackendCategory::mlx,
                         42,
                         ParsedURL::parse("http://localhost:8080/v1"),
                         "m",
                         ModelTechnicalDetails{"7B", {}, {}, {}},
                         true};
    EXPECT_EQ(ModelDescriptor::fromJson(full.toJson()), full);
    // Equal descriptors must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<ModelDescriptor>{}(full), std::hash<ModelDescriptor>{}(ModelDescriptor(full)));
    ModelDescriptor notManaged = full;
    notManaged.isUserManaged = false;
    EXPECT_NE(full, notManaged);

    // Endpoint, disk key and technical details may be absent, and they then stay empty.
    const auto minimal = ModelDescriptor::fromJson(nlohmann::json::parse(
        R"({"id": "vlm.vurOnly", "displayName": "V", "modality": "vision", "category": "system",
            "expectedBytes": 0, "isUserManaged": false})"));
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->endpoint);
    EXPECT_FALSE(minimal->diskKey);
    EXPECT_FALSE(minimal->technicalDetails);
    // Each text has one fault: an unknown category, no expectedBytes, and an endpoint that does
    // not parse. The bad endpoint is not simply dropped, because the model would then pass for one
    // without an endpoint.
    for (
        const char* text :
        {R"({"id": "x", "displayName": "V", "modality": "vision", "category": "cloud", "expectedBytes": 0, "isUserManaged": false})",
         R"({"id": "x", "displayName": "V", "modality": "vision", "category": "system", "isUserManaged": false})",
         R"({"id": "x", "displayName": "V", "modality": "vision", "category": "system", "expectedBytes": 0, "isUserManaged": false, "endpoint": "not a url"})"})
        EXPECT_FALSE(ModelDescriptor::fromJson(nlohmann::json::parse(text))) << text;
}

// The first label tells the on-device backends apart, while the picker label merges coreML, mlx
// and native into one.
TEST(BackendCategory, LabelsNameThisPlatform) {
    const struct {
        BackendCategory category;
        const char* runs;
        const char* picker;
    } cases[] = {
        {BackendCategory::system, "built-in", "Built-in"},
        {BackendCategory::coreML, "on-device (CPU)", "On-device"},
        {BackendCategory::mlx, "on-device (MLX)", "On-device"},
        {BackendCategory::native, "on-device (native)", "On-device"},
        {BackendCategory::localAPI, "local API", "Local API"},
        {BackendCategory::remoteAPI, "remote API", "Remote API"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runsLabel(c.category), c.runs);
        EXPECT_EQ(pickerLabel(c.category), c.picker);
    }
    EXPECT_EQ(enumName(BackendCategory::coreML), "coreML");  // the stored name stays
}

TEST(ModelStorage, HumanSizeIsSIWithWholeUnitsFromAHundred) {
    constexpr std::int64_t tb = 1'000'000'000'000;
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {-5, "-5 B"},
        {1000, "1.0 kB"},
        {1536, "1.5 kB"},
        {99'949, "99.9 kB"},
        {99'950, "100 kB"},   // rounds into whole units
        {999'499, "999 kB"},
        {999'500, "1.0 MB"},  // never "1000 kB"
        {52'428'800, "52.4 MB"},
        {150'000'000, "150 MB"},
        {713'975'456, "714 MB"},  // the Parakeet file, as the file manager shows it
        {3'500'000'000, "3.5 GB"},
        {5 * tb, "5.0 TB"},
        {2048 * tb, "2048 TB"},  // no unit beyond TB
    };
    for (const auto& c : cases) EXPECT_EQ(ModelStorage::humanSize(c.bytes), c.text) << c.bytes;
}

// Both limits are inclusive: unloading is due at exactly 300 s and a recheck at exactly 30 s, but
// not at 299.999 s or 29.9 s.
TEST(ModelLifecyclePolicy, ComparisonsAreAtLeast) {
    const auto policy = ModelLifecyclePolicy::defaultValue();
    EXPECT_EQ(policy, (ModelLifecyclePolicy{300, 30}));
    const WallTime t0{std::chrono::seconds(1'000)};
    using std::chrono::milliseconds;
    using std::chrono::seconds;

    EXPECT_FALSE(policy.shouldUnload(false, t0, t0 + seconds(10'000)));
    // Without a start time there is nothing to measure from, so the model is kept.
    EXPECT_FALSE(policy.shouldUnload(true, std::nullopt, t0 + seconds(10'000)));
    EXPECT_FALSE(policy.shouldUnload(true, t0, t0 + milliseconds(299'999)));
    EXPECT_TRUE(policy.shouldUnload(true, t0, t0 + seconds(300)));

    // Here a missing time has the opposite effect: a check that never took place is due at once.
    EXPECT_TRUE(policy.isRecheckDue(std::nullopt, t0));
    EXPECT_FALSE(policy.isRecheckDue(t0, t0 + milliseconds(29'900)));
    EXPECT_TRUE(policy.isRecheckDue(t0, t0 + seconds(30)));
}

}  // namespace
using namespace models_ModelVocabularyTests;
}  // namespace quorlane
