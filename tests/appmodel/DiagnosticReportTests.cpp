#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appmodel/DiagnosticReport.hpp"

namespace quorlane {
namespace appmodel_DiagnosticReportTests {

using Entry = DiagnosticReport::CatalogEntry;
using Backend = SpeechToTextBackend;

const std::set<FeatureID> allFeatures{FeatureID::windowManager, FeatureID::speechToText, FeatureID::windowSearch,
                                      FeatureID::agent};

// What a models folder holds, by disk key.
struct FakeDisk {
    std::map<std::string, std::int64_t, std::less<>> bytes;
    std::set<std::string, std::less<>> unfinished;

    SpeechModelDiskProbe probe() const {
        return {
            [this](std::string_view key) { return unfinished.contains(key); },
            [this](std::string_view key) {
                const auto found = bytes.find(key);
                return found == bytes.end() ? std::int64_t{0} : found->second;
            },
        };
    }
};

Entry onDevice(std::string id, std::string name, std::int64_t expected, std::optional<std::string> key,
               ModelModality modality = ModelModality::speechToText, BackendCategory category = BackendCategory::native) {
    return {std::move(id), std::move(name), modality, category, expected, std::nullopt, std::move(key)};
}

Entry endpoint(std::string id, std::optional<std::string> url, ModelModality modality = ModelModality::speechToText,
               BackendCategory category = BackendCategory::remoteAPI) {
    std::optional<ParsedURL> parsed;
    if (url) {
        parsed = ParsedURL::parse(*url);
        EXPECT_TRUE(parsed) << *url;
    }
    return {std::move(id), "", modality, category, 0, std::move(parsed), std::nullopt};
}

DiagnosticReport gather(const Configuration& config, const std::set<FeatureID>& features,
                        const std::vector<Entry>& catalogue, const FakeDisk& disk = {},
                        PermissionStatus permissions = {}) {
    return DiagnosticReport::gather(config, permissions, features, "1.2.3", "/models", 42, catalogue, disk.probe());
}

TEST(DiagnosticReport, CopiesItsInputsAndListsPermissionsByName) {
    const auto report = DiagnosticReport::gather(Configuration::defaultValue(),
                                                 PermissionStatus({Permission::screenRecording}), {}, "2.0 (7)",
                                                 "/var/lib/models", 123456, {}, {});
    EXPECT_EQ(report.appVersion(), "2.0 (7)");
    EXPECT_EQ(report.modelsDirectory(), "/var/lib/models");
    EXPECT_EQ(report.totalModelBytes(), 123456);
    EXPECT_TRUE(report.hyperMode());
    EXPECT_EQ(report.permissions(), (std::vector<DiagnosticReport::PermissionLine>{
                                        {Permission::accessibility, false},
                                        {Permission::microphone, false},
                                        {Permission::screenRecording, true},
                                    }));
    EXPECT_TRUE(report.features().empty());
    EXPECT_TRUE(report.models().empty());
    EXPECT_TRUE(report.endpoints().empty());
    EXPECT_TRUE(report.inconsistencies().empty());
}

TEST(DiagnosticReport, FeatureLinesByNameWithTheirMissingPermissions) {
    Configuration config;
    config.moveEnabled = false;
    config.resizeEnabled = false;
    config.speechToText.enabled = true;
    config.windowSearch.enabled = false;
    config.agent.enabled = true;
    const auto report = gather(config, allFeatures, {}, {},
                               PermissionStatus({Permission::accessibility, Permission::microphone}));

    using Line = DiagnosticReport::FeatureLine;
    const std::vector<Line> expected{
        {FeatureID::agent, true, {Permission::screenRecording}},
        {FeatureID::speechToText, true, {}},
        {FeatureID::windowManager, true, {}},  // on whatever the gesture switches say
        {FeatureID::windowSearch, false, {Permission::screenRecording}},
    };
    EXPECT_EQ(report.features(), expected);
    EXPECT_FALSE(report.features()[0].isRunnable());
    EXPECT_TRUE(report.features()[1].isRunnable());
    EXPECT_TRUE(report.features()[2].isRunnable());

    const auto two = gather(config, {FeatureID::windowSearch, FeatureID::speechToText}, {}, {},
                            PermissionStatus({Permission::accessibility, Permission::microphone,
                                              Permission::screenRecording}));
    ASSERT_EQ(two.features().size(), 2u);
    EXPECT_EQ(two.features()[0].id, FeatureID::speechToText);
    EXPECT_EQ(two.features()[1].id, FeatureID::windowSearch);
    // Every permission granted, but switched off.
    EXPECT_TRUE(two.features()[1].missingPermissions.empty());
    EXPECT_FALSE(two.features()[1].isRunnable());

    const auto none = gather(config, allFeatures, {});
    EXPECT_EQ(none.features()[1].missingPermissions,
              (std::vector<Permission>{Permission::accessibility, Permission::microphone}));
}

TEST(DiagnosticReport, DiskRuleDecidesOnDeviceModels) {
    FakeDisk disk;
    disk.bytes = {{"half", 500}, {"short", 499}, {"tiny", 1}, {"unfinished", 900}, {"sized", 1536}};
    disk.unfinished = {"unfinished"};
    const std::vector<Entry> catalogue{
        onDevice("stt.system", "System Speech", 0, std::nullopt, ModelModality::speechToText, BackendCategory::system),
        onDevice("m.half", "Half", 1001, "half"),
        onDevice("m.short", "Short", 1001, "short"),
        onDevice("m.tiny", "Tiny", 0, "tiny"),
        onDevice("m.unfinished", "Unfinished", 1000, "unfinished"),
        onDevice("m.absent", "Absent", 2, "absent"),
        onDevice("m.nokey", "No Key", 100, std::nullopt),
        onDevice("m.emptykey", "Empty Key", 100, "", ModelModality::transcriptProcessing, BackendCategory::mlx),
        onDevice("m.sized", "Sized", 4096, "sized", ModelModality::speechToText, BackendCategory::coreML),
    };
    const auto report = gather(Configuration::defaultValue(), allFeatures, catalogue, disk);

    using Line = DiagnosticReport::ModelLine;
    const auto ready = ModelStatus::ready();
    const auto missing = ModelStatus::notDownloaded();
    const std::vector<Line> expected{
        {"stt.system", "System Speech", ModelModality::speechToText, BackendCategory::system, ready, 0, 0},
        {"m.half", "Half", ModelModality::speechToText, BackendCategory::native, ready, 500, 1001},
        {"m.short", "Short", ModelModality::speechToText, BackendCategory::native, missing, 499, 1001},
        {"m.tiny", "Tiny", ModelModality::speechToText, BackendCategory::native, ready, 1, 0},
        {"m.unfinished", "Unfinished", ModelModality::speechToText, BackendCategory::native, missing, 900, 1000},
        {"m.absent", "Absent", ModelModality::speechToText, BackendCategory::native, missing, 0, 2},
        {"m.nokey", "No Key", ModelModality::speechToText, BackendCategory::native, missing, 0, 100},
        {"m.emptykey", "Empty Key", ModelModality::transcriptProcessing, BackendCategory::mlx, missing, 0, 100},
        {"m.sized", "Sized", ModelModality::speechToText, BackendCategory::coreML, missing, 1536, 4096},
    };
    EXPECT_EQ(report.models(), expected);
    EXPECT_EQ(report.inconsistencies(),
              (std::vector<std::string>{
                  "partial download: Short has 499 B on disk but fails the completeness gate (expected \u2265 500 B) "
                  "\u2014 it will re-download on next use",
                  "partial download: Unfinished has 900 B on disk but fails the completeness gate (expected \u2265 "
                  "500 B) \u2014 it will re-download on next use",
                  "partial download: Sized has 1.5 kB on disk but fails the completeness gate (expected \u2265 2.0 kB) "
                  "\u2014 it will re-download on next use",
              }));
}

TEST(DiagnosticReport, LargeSizesInTheSentence) {
    FakeDisk disk;
    disk.bytes = {{"big", 3'000'000'000}};
    disk.unfinished = {"big"};
    const auto report =
        gather(Configuration::defaultValue(), allFeatures,
               {onDevice("m.big", "Big", 6'300'000'000'000, "big", ModelModality::grounding)}, disk);
    EXPECT_EQ(report.inconsistencies(),
              std::vector<std::string>{"partial download: Big has 3.0 GB on disk but fails the completeness gate "
                                       "(expected \u2265 3.2 TB) \u2014 it will re-download on next use"});
}

TEST(DiagnosticReport, OnlyModelsOfRegisteredFeatures) {
    const std::vector<Entry> catalogue{
        onDevice("stt", "Speech", 0, std::nullopt, ModelModality::speechToText, BackendCategory::system),
        onDevice("rewrite", "Rewrite", 10, "r", ModelModality::transcriptProcessing, BackendCategory::mlx),
        onDevice("vision", "Vision", 10, "v", ModelModality::vision, BackendCategory::mlx),
        endpoint("planner", "https://example.com/v1", ModelModality::planner),
        onDevice("grounding", "Grounding", 10, "g", ModelModality::grounding),
    };
    const auto ids = [](const DiagnosticReport& report) {
        std::vector<std::string> out;
        for (const auto& line : report.models()) out.push_back(line.id);
        for (const auto& line : report.endpoints()) out.push_back(line.id);
        return out;
    };
    EXPECT_EQ(ids(gather(Configuration::defaultValue(), {FeatureID::speechToText}, catalogue)),
              (std::vector<std::string>{"stt", "rewrite"}));
    EXPECT_EQ(ids(gather(Configuration::defaultValue(), {FeatureID::windowSearch}, catalogue)),
              std::vector<std::string>{"vision"});
    EXPECT_EQ(ids(gather(Configuration::defaultValue(), {FeatureID::agent}, catalogue)),
              (std::vector<std::string>{"grounding", "planner"}));
    EXPECT_TRUE(ids(gather(Configuration::defaultValue(), {FeatureID::windowManager}, catalogue)).empty());
}

TEST(DiagnosticReport, EndpointLines) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> shown;
        bool keyOverPlaintext;
    };
    const std::vector<Case> cases{
        {"HTTP://gpu-box:8000/v1", "http://gpu-box:8000/v1", true},
        {"http://LOCALHOST:8000/v1", "http://LOCALHOST:8000/v1", false},
        {"http://127.0.0.1/v1", "http://127.0.0.1/v1", false},
        {"http://[::1]:1234/", "http://[::1]:1234/", false},
        {"http://10.0.0.5/v1", "http://10.0.0.5/v1", true},
        {"https://api.example.com/v1", "https://api.example.com/v1", false},
        {"ftp://files.example.com/", "ftp://files.example.com/", false},
        // Credentials in the address never reach the report.
        {"http://alice:hunter2@gpu-box/v1?api_key=sk-123#frag", "http://gpu-box/v1", true},
        {std::nullopt, std::nullopt, false},
    };
    std::vector<Entry> catalogue;
    for (const auto& c : cases) catalogue.push_back(endpoint("e", c.url));
    const auto report = gather(Configuration::defaultValue(), allFeatures, catalogue);
    ASSERT_EQ(report.endpoints().size(), cases.size());
    EXPECT_TRUE(report.models().empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& line = report.endpoints()[i];
        SCOPED_TRACE(cases[i].url.value_or("(none)"));
        EXPECT_EQ(line.endpoint, cases[i].shown);
        EXPECT_EQ(line.configured, cases[i].url.has_value());
        EXPECT_EQ(line.keyOverPlaintext, cases[i].keyOverPlaintext);
        EXPECT_EQ(line.category, BackendCategory::remoteAPI);
    }
}

TEST(DiagnosticReport, SpeechBackendFallback) {
    struct Case {
        Backend selected;
        bool configured;
        Backend effective;
    };
    for (const auto& [selected, configured, effective] : std::vector<Case>{
             {Backend::whisper, false, Backend::whisper},
             {Backend::appleSpeechAnalyzer, false, Backend::appleSpeechAnalyzer},
             {Backend::localAPI, true, Backend::localAPI},
             {Backend::remoteAPI, true, Backend::remoteAPI},
             {Backend::localAPI, false, Backend::appleSpeechAnalyzer},
             {Backend::remoteAPI, false, Backend::appleSpeechAnalyzer},
         }) {
        Configuration config;
        config.speechToText.backend = selected;
        if (configured) config.speechToText.api = {"https://api.example.com/v1", "", "model"};
        // Even with no feature registered the fallback is reported.
        const auto report = gather(config, {}, {});
        EXPECT_EQ(report.selectedSttBackend(), selected);
        EXPECT_EQ(report.effectiveSttBackend(), effective);
        if (selected == effective) {
            EXPECT_TRUE(report.inconsistencies().empty());
        } else {
            EXPECT_EQ(report.inconsistencies(),
                      std::vector<std::string>{"STT: selected " + std::string(enumName(selected)) +
                                               " is not usable (API endpoint not configured) \u2192 actually "
                                               "transcribes with appleSpeechAnalyzer"});
        }
    }
}

TEST(DiagnosticReport, SentencesFollowTheRuleOrder) {
    FakeDisk disk;
    disk.bytes = {{"w", 10}};
    Configuration config;
    config.speechToText.backend = Backend::remoteAPI;
    const auto report = gather(config, allFeatures, {onDevice("w", "Whisper", 1000, "w")}, disk);
    ASSERT_EQ(report.inconsistencies().size(), 2u);
    EXPECT_TRUE(report.inconsistencies()[0].starts_with("partial download: Whisper has 10 B"));
    EXPECT_TRUE(report.inconsistencies()[1].starts_with("STT: selected remoteAPI"));
}

TEST(DiagnosticReport, EqualWhenBuiltFromEqualInputs) {
    FakeDisk disk;
    disk.bytes = {{"w", 10}};
    const std::vector<Entry> catalogue{onDevice("w", "Whisper", 1000, "w"), endpoint("e", "http://gpu/v1")};
    const auto a = gather(Configuration::defaultValue(), allFeatures, catalogue, disk);
    const auto b = gather(Configuration::defaultValue(), allFeatures, catalogue, disk);
    EXPECT_EQ(a, b);
    disk.bytes["w"] = 600;
    EXPECT_NE(a, gather(Configuration::defaultValue(), allFeatures, catalogue, disk));
}

}  // namespace
using namespace appmodel_DiagnosticReportTests;
}  // namespace quorlane
