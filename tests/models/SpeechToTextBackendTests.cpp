/*
 * Checks the rules around the speech backends: their names and IDs, when a model counts as
 * downloaded, which engines race, and when an endpoint backend falls back to system speech. Disk
 * questions go through a probe built from FakeDisk, which counts them, so a test can also show
 * that a question was never asked. The racing functions take a predicate instead and need no disk
 * at all.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/Json.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {
namespace models_SpeechToTextBackendTests {

using B = SpeechToTextBackend;

TEST(SpeechToTextBackend, CasesNamesAndModelIDs) {
    EXPECT_EQ(allCases<B>(), (std::array{B::appleSpeechAnalyzer, B::whisper, B::parakeet, B::nemotron, B::localAPI,
                                         B::remoteAPI}));
    EXPECT_EQ(displayName(B::appleSpeechAnalyzer), "System Speech");
    EXPECT_EQ(displayName(B::localAPI), "Local API");
    EXPECT_EQ(modelID(B::appleSpeechAnalyzer), "stt.appleSpeechAnalyzer");
    EXPECT_EQ(modelID(B::nemotron), "stt.nemotron");
    // Both endpoint backends share one model ID, so the way back from "stt.api" is ambiguous and
    // speechBackendFromModelID answers nothing for it.
    EXPECT_EQ(modelID(B::localAPI), "stt.api");
    EXPECT_EQ(modelID(B::remoteAPI), "stt.api");
    EXPECT_EQ(sttDiskKey(B::parakeet), "parakeet");
    EXPECT_EQ(sttDiskKey(B::appleSpeechAnalyzer), std::nullopt);
    // Names are matched exactly, so a capital letter is enough to make the value unreadable.
    EXPECT_EQ(decodeJson<B>(nlohmann::json("nemotron")), B::nemotron);
    EXPECT_FALSE(decodeJson<B>(nlohmann::json("Nemotron")));
    EXPECT_EQ(dumpJson(jsonEnum(B::appleSpeechAnalyzer)), R"("appleSpeechAnalyzer")");
}

TEST(SpeechToTextBackend, FromModelID) {
    // What follows "stt." has to be a case name, letter for letter and without trailing blanks.
    // That is why "stt.localAPI" is understood although modelID() never produces it, while
    // "whisper" without the prefix is not.
    const std::pair<const char*, std::optional<B>> cases[] = {
        {"stt.whisper", B::whisper},   {"stt.api", std::nullopt},     {"whisper", std::nullopt},
        {"stt.", std::nullopt},        {"stt.localAPI", B::localAPI}, {"stt.Whisper", std::nullopt},
        {"stt.whisper ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(speechBackendFromModelID(id), expected) << id;
    for (auto backend : allCases<B>()) {
        // These two are left out because their shared ID does not lead back to either of them.
        if (backend == B::localAPI || backend == B::remoteAPI) continue;
        EXPECT_EQ(speechBackendFromModelID(modelID(backend)), backend);
    }
}

// A models folder as the store reports it, with a record of which keys were asked about.
struct FakeDisk {
    // The transparent comparison lets the probe look up a string_view without building a string
    // first.
    std::map<std::string, std::int64_t, std::less<>> bytes;
    std::set<std::string, std::less<>> incomplete;
    // Mutable because probe() is const, yet the functions it returns count each question here.
    mutable int questions = 0;

    // The returned functions keep a pointer to this disk, so it must outlive them. The first tells
    // whether a key has unfinished files, the second its size, with 0 for an unknown key.
    SpeechModelDiskProbe probe() const {
        return {
            [this](std::string_view key) { return ++questions, incomplete.contains(key); },
            [this](std::string_view key) {
                ++questions;
                auto it = bytes.find(key);
                return it == bytes.end() ? std::int64_t{0} : it->second;
            },
        };
    }
};

TEST(SpeechToTextBackend, ModelIsDownloadedFromTheMinimumSizeWithoutUnfinishedFiles) {
    FakeDisk disk;
    disk.bytes["whisper"] = 73'975'733;  // half of "ggml-base.bin"
    EXPECT_TRUE(isModelDownloaded(B::whisper, disk.probe()));
    // One byte below the minimum is already too little.
    disk.bytes["whisper"] = 73'975'732;
    EXPECT_FALSE(isModelDownloaded(B::whisper, disk.probe()));
    disk.bytes["whisper"] = 900'000'000;
    // An unfinished file outweighs any size: 900,000,000 bytes would be plenty without it.
    disk.incomplete.insert("whisper");
    EXPECT_FALSE(isModelDownloaded(B::whisper, disk.probe()));

    // The minimum belongs to each engine, so these sizes are judged separately: parakeet's is too
    // small, nemotron's is enough.
    disk.bytes["parakeet"] = 324'999'999;
    disk.bytes["nemotron"] = 349'936'480;
    EXPECT_FALSE(isModelDownloaded(B::parakeet, disk.probe()));
    EXPECT_TRUE(isModelDownloaded(B::nemotron, disk.probe()));

    // Cleared because the checks above have already asked; only questions from the loop below may
    // count.
    disk.questions = 0;
    for (auto backend : {B::appleSpeechAnalyzer, B::localAPI, B::remoteAPI})
        EXPECT_TRUE(isModelDownloaded(backend, disk.probe()));
    EXPECT_EQ(disk.questions, 0);  // answered without reading the disk
}

TEST(SpeechToTextBackend, RacedEnginesFollowTheRosterAndNeverAskAboutTheSystemRecogniser) {
    std::vector<B> asked;
    // Notes each backend it is asked about, then says it is not downloaded. The order of `asked`
    // thus shows the order of the questions.
    auto none = [&](B b) { return asked.push_back(b), false; };
    // System speech races even when nothing is downloaded, so the result is never empty here.
    EXPECT_EQ(racedSpeechEngines(none), std::vector<B>{B::appleSpeechAnalyzer});
    EXPECT_EQ(asked, (std::vector<B>{B::whisper, B::parakeet, B::nemotron}));
    EXPECT_EQ(racedSpeechEngines([](B) { return true; }),
              (std::vector<B>{B::appleSpeechAnalyzer, B::whisper, B::parakeet, B::nemotron}));
    EXPECT_EQ(downloadedInProcessSpeechBackends([](B b) { return b == B::parakeet; }),
              (std::set<B>{B::appleSpeechAnalyzer, B::parakeet}));
}

TEST(SpeechToTextBackend, EndpointBackendsNeedAConfiguredEndpoint) {
    const APIEndpointConfig empty;
    const APIEndpointConfig configured{"http://127.0.0.1:8080/v1", "", "whisper-1"};
    EXPECT_EQ(effectiveBackend(B::nemotron, empty), B::nemotron);
    // Without an endpoint both API backends fall back to system speech; an in-process engine such
    // as nemotron is returned unchanged, as it needs none.
    EXPECT_EQ(effectiveBackend(B::localAPI, empty), B::appleSpeechAnalyzer);
    EXPECT_EQ(effectiveBackend(B::remoteAPI, empty), B::appleSpeechAnalyzer);
    EXPECT_EQ(effectiveBackend(B::remoteAPI, configured), B::remoteAPI);
    EXPECT_EQ(effectiveBackend(B::localAPI, configured), B::localAPI);
}

}  // namespace
using namespace models_SpeechToTextBackendTests;
}  // namespace quorlane
