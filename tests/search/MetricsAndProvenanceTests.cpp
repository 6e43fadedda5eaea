/*
 * Checks the record of how a window was analysed: stage times with their totals, texts and JSON
 * form, and the provenance that says which backend, model and embedder were involved. Provenance
 * is derived from a configuration plus the outcome of a run, and its short texts are then built
 * from the stored label and model. Both records treat absent values as different from zero or
 * empty ones, and the tests keep that difference visible.
 */
#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "search/AnalysisProvenance.hpp"
#include "search/StageClock.hpp"
#include "search/StageMetrics.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {
namespace search_MetricsAndProvenanceTests {

using Backend = WindowSearchConfiguration::DescribeBackend;

TEST(StageMetrics, TotalsAndTexts) {
    // With no stage measured the total is a real 0 and has a text, so isEmpty() is the way to tell
    // "nothing measured" from "took no time".
    const StageMetrics none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.totalMs(), 0);
    EXPECT_EQ(none.totalText(), "0 ms");

    // Absent stages add nothing: 12.4 + 3.3 = 15.7, which is shown as 16 ms.
    const StageMetrics some{12.4, std::nullopt, std::nullopt, 3.3};
    EXPECT_FALSE(some.isEmpty());
    EXPECT_NEAR(some.totalMs(), 15.7, 1e-9);
    EXPECT_EQ(some.totalText(), "16 ms");

    // A half rounds up, where rounding to even would give 2 ms. Long times stay in milliseconds,
    // and an absent time has no text at all.
    EXPECT_EQ(StageMetrics::msText(2.5), "3 ms");
    EXPECT_EQ(StageMetrics::msText(0.4), "0 ms");
    EXPECT_EQ(StageMetrics::msText(1999.5), "2000 ms");
    EXPECT_EQ(StageMetrics::msText(std::nullopt), std::nullopt);
}

TEST(StageMetrics, JsonWritesPresentKeysOnly) {
    const StageMetrics some{12.5, std::nullopt, std::nullopt, 3};
    // Absent stages are left out instead of written as null, and a whole number is written without
    // a fraction, as 3 and not 3.0.
    EXPECT_EQ(dumpJson(some.toJson()), R"({"captureMs":12.5,"embedMs":3})");
    EXPECT_EQ(StageMetrics::fromJson(some.toJson()), some);
    EXPECT_EQ(StageMetrics::fromJson(nlohmann::json::object()), StageMetrics{});
    // A time given as a string fails the decode instead of being treated as absent.
    EXPECT_FALSE(StageMetrics::fromJson(nlohmann::json{{"vurMs", "3"}}));
}

TEST(StageClock, Milliseconds) {
    // The first argument is in seconds and the second in units of 1e-18 second: 1 s plus 5e17
    // units makes 1000 + 500 ms.
    EXPECT_DOUBLE_EQ(StageClock::ms(1, 500'000'000'000'000'000), 1500.0);
    EXPECT_DOUBLE_EQ(StageClock::ms(std::chrono::microseconds(1500)), 1.5);
    EXPECT_DOUBLE_EQ(StageClock::ms(std::chrono::nanoseconds(1)), 1e-6);
}

WindowSearchConfiguration configWith(Backend backend, std::string apiModel = "", std::string vlmModel = "") {
    WindowSearchConfiguration config;
    config.describeBackend = backend;
    config.api.model = std::move(apiModel);
    // An empty argument leaves the configuration's own default in place. A test that needs an
    // empty model name has to assign it afterwards.
    if (!vlmModel.empty()) config.vlmModel = std::move(vlmModel);
    return config;
}

TEST(AnalysisProvenance, ForOutcomeTable) {
    struct Case {
        Backend backend;
        std::string apiModel;
        std::string vlmModel;
        bool ready, produced;
        std::optional<std::string> label, model;
    };
    const std::string qwen = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
    // The API rows name their backend once something was produced, even when ready is false. The
    // on-device rows need both flags, and the last two backends stay "VUR only" with both set. An
    // on-device model is shortened to the part after the slash; "///" has no such part and is kept
    // whole.
    const std::vector<Case> cases{
        {Backend::remoteAPI, "gpt-4o", "", false, true, "remote API", "gpt-4o"},
        {Backend::remoteAPI, "", "", false, true, "remote API", std::nullopt},
        {Backend::remoteAPI, "gpt-4o", "", true, false, "VUR only", std::nullopt},
        {Backend::localAPI, "llava", "", false, true, "local API", "llava"},
        {Backend::localAPI, "llava", "", true, false, "VUR only", std::nullopt},
        {Backend::onDeviceVLM, "", qwen, true, true, "on-device VLM", "Qwen3-VL-4B-Instruct-MLX-6bit"},
        {Backend::onDeviceVLM, "", "plainname", true, true, "on-device VLM", "plainname"},
        {Backend::onDeviceVLM, "", "///", true, true, "on-device VLM", "///"},
        {Backend::onDeviceVLM, "", qwen, true, false, "VUR only", std::nullopt},
        {Backend::onDeviceVLM, "", qwen, false, true, "VUR only", std::nullopt},
        {Backend::off, "m", qwen, true, true, "VUR only", std::nullopt},
        {Backend::vurOnly, "m", qwen, true, true, "VUR only", std::nullopt},
    };
    for (const auto& c : cases) {
        // The last argument is the describer's label. It stays the same for all rows, so the
        // differences come from the backend, the models and the two flags.
        const auto p = AnalysisProvenance::forOutcome(configWith(c.backend, c.apiModel, c.vlmModel), c.ready, c.produced,
                                                      256, "http-vlm");
        EXPECT_EQ(p.describeBackendLabel, c.label) << enumName(c.backend);
        EXPECT_EQ(p.describeModelID, c.model) << enumName(c.backend);
        EXPECT_EQ(p.vurEngine, "Tesseract");
        EXPECT_EQ(p.embedder, "HashedNgramEmbedding");
        EXPECT_EQ(p.embedderDims, 256);
    }
    // An empty model name is kept as an empty string and not turned into an absent one. The text
    // then drops the separator, and the badge falls back to "VUR" although the label still names
    // the on-device backend.
    auto emptyModel = configWith(Backend::onDeviceVLM);
    emptyModel.vlmModel = "";
    const auto p = AnalysisProvenance::forOutcome(emptyModel, true, true, 1, "mlx");
    EXPECT_EQ(p.describeModelID, "");
    EXPECT_EQ(p.describeText(), "on-device VLM");
    EXPECT_EQ(p.shortBadge(), "VUR");
}

TEST(AnalysisProvenance, TextRecognitionFallbackNeverNamesAModel) {
    // With no model runtime the text-recognition describer stands in; what it writes is "VUR only".
    for (auto backend : {Backend::onDeviceVLM, Backend::localAPI, Backend::remoteAPI}) {
        // Backend, model and flags would otherwise allow a named backend; the label "vur"
        // overrides them.
        const auto p = AnalysisProvenance::forOutcome(configWith(backend, "gpt-4o"), true, true, 256, "vur");
        EXPECT_EQ(p.describeBackendLabel, "VUR only") << enumName(backend);
        EXPECT_EQ(p.describeModelID, std::nullopt);
        EXPECT_EQ(p.shortBadge(), "VUR");
    }
}

TEST(AnalysisProvenance, TextForms) {
    AnalysisProvenance p;
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p.describeText(), std::nullopt);
    EXPECT_EQ(p.embedderText(), std::nullopt);
    EXPECT_EQ(p.shortBadge(), std::nullopt);

    p.describeBackendLabel = "remote API";
    p.describeModelID = "gpt-4o";
    p.embedder = "HashedNgramEmbedding";
    // The separator appears only between two non-empty parts, as the case with an empty model ID
    // further down shows.
    EXPECT_EQ(p.describeText(), "remote API \u00B7 gpt-4o");
    EXPECT_EQ(p.shortBadge(), "VLM");
    EXPECT_EQ(p.embedderText(), "HashedNgramEmbedding");
    p.embedderDims = 256;
    EXPECT_EQ(p.embedderText(), "HashedNgramEmbedding (256d)");
    p.describeModelID = "";
    EXPECT_EQ(p.describeText(), "remote API");
    // The badge follows the model ID, not the label, which still says "remote API" here.
    EXPECT_EQ(p.shortBadge(), "VUR");
}

TEST(AnalysisProvenance, Json) {
    // An empty object is a valid record with everything absent, and it encodes back to an empty
    // object.
    const auto empty = AnalysisProvenance::fromJson(nlohmann::json::object());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(dumpJson(empty->toJson()), "{}");
    const AnalysisProvenance p{"remote API", "gpt-4o", "Tesseract", "HashedNgramEmbedding", 256};
    EXPECT_EQ(AnalysisProvenance::fromJson(p.toJson()), p);
    EXPECT_FALSE(AnalysisProvenance::fromJson(nlohmann::json{{"embedderDims", "256"}}));
}

}  // namespace
using namespace search_MetricsAndProvenanceTests;
}  // namespace quorlane
