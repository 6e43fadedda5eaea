/*
 * Pins down small contracts of the speech engine layer: which options a backend offers, when it
 * may be prepared unasked, what the placeholder engine returns, and how results, model files,
 * audio buffers and download progress treat odd input. The tests share no state, and the only disk
 * access is in a temporary folder owned by the test that uses it. Many expectations compare whole
 * values, so a field added to one of those structs can change the outcome here without being
 * named.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <unordered_set>
#include <vector>

#include "dictation/AudioPCMBuffer.hpp"
#include "dictation/LivePartialTranscriptionSession.hpp"
#include "dictation/ModelComponentPresence.hpp"
#include "dictation/NoTranscriber.hpp"
#include "dictation/SpeechEngineCapabilities.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "support/TempDir.hpp"
#include "transcript/SpeechTranscriptResult.hpp"

namespace quorlane {
namespace dictation_SpeechEngineContractTests {

using Assets = SpeechEngineReadiness::Assets;
using Policy = SpeechEngineCapabilities::LanguagePolicy;

TEST(SpeechEngineCapabilities, TableOfBackends) {
    using enum SpeechToTextBackend;
    // The two API backends must have equal capabilities, so a change made to one of them alone
    // fails here.
    EXPECT_EQ(capabilities(localAPI), capabilities(remoteAPI));
    EXPECT_EQ(capabilities(appleSpeechAnalyzer).languageDescription,
              "Uses the selected locale, or this computer\u2019s locale. Speech assets are installed per locale.");
    EXPECT_EQ(capabilities(parakeet).languagePolicy, Policy::automatic);
    EXPECT_EQ(capabilities(nemotron).languagePolicy, Policy::englishOnly);
    // Looping over the whole enumeration means a newly added backend is held to these rules too:
    // only nemotron previews live, and only appleSpeechAnalyzer and whisper let the person pick a
    // language.
    for (auto backend : allCases<SpeechToTextBackend>()) {
        SCOPED_TRACE(std::string(enumName(backend)));
        const auto c = SpeechEngineCapabilities::forBackend(backend);
        EXPECT_EQ(c.livePreview, backend == nemotron);
        EXPECT_FALSE(c.recognitionVocabulary);
        EXPECT_FALSE(c.wordTiming);
        EXPECT_EQ(c.canSelectLanguage(), backend == appleSpeechAnalyzer || backend == whisper);
        EXPECT_FALSE(c.languageDescription.empty());
    }
}

TEST(SpeechEngineReadiness, OnlyPresentOrUnknownAssetsPermitAutomaticPreparation) {
    for (auto assets : allCases<Assets>()) {
        // The two values differ in all the fields except assets, yet must give the same answer.
        // This shows that assets alone decide, and that an engine already prepared gets no special
        // treatment.
        const SpeechEngineReadiness unprepared{std::nullopt, assets, false, ""};
        const SpeechEngineReadiness prepared{true, assets, true, "loaded"};
        const bool permitted = assets == Assets::present || assets == Assets::unknown;
        EXPECT_EQ(unprepared.permitsAutomaticPreparation(), permitted);
        EXPECT_EQ(prepared.permitsAutomaticPreparation(), permitted);
    }
    EXPECT_EQ(enumFromName<Assets>("present"), Assets::present);
    // Name lookup is case-sensitive and gives an empty optional for an unknown name instead of
    // throwing.
    EXPECT_EQ(enumFromName<Assets>("Present"), std::nullopt);
}

TEST(Transcribing, DefaultsAndThePlaceholderEngine) {
    NoTranscriber engine(SpeechToTextBackend::parakeet);
    std::vector<ModelDownloadProgress> reports;
    EXPECT_FALSE(engine.prepare({[&](const ModelDownloadProgress& p) { reports.push_back(p); }}, {}));
    // Preparing the placeholder still sends exactly one report, so a caller waiting for progress
    // hears something. Its optional fields are absent, not zero.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], ModelDownloadProgress(ModelDownloadProgress::Phase::loading, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(engine.readiness(), (SpeechEngineReadiness{std::nullopt, Assets::unknown, false,
                                                          "Preparation has not been checked."}));
    // Assets are unknown here, which counts as permission, so an engine that was never checked may
    // still be prepared.
    EXPECT_TRUE(engine.readiness().permitsAutomaticPreparation());
    // The result's 2.5 seconds come from the clip's stated duration. One sample at 16000 Hz would
    // last only 0.0000625 s, so a duration worked out from the samples would fail.
    const auto result = engine.transcribeResult(CapturedAudio({0.5f}, 16000, 2.5), {});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (SpeechTranscriptResult{"", SpeechToTextBackend::parakeet, 2.5, std::nullopt, std::nullopt}));

    // A session's default finish is its cancel.
    struct Session : LivePartialTranscriptionSession {
        int cancels = 0;
        void append(const CapturedAudioChunk&) override {}
        void cancel() override { ++cancels; }
    } session;
    session.finish();
    EXPECT_EQ(session.cancels, 1);
}

TEST(SpeechTranscriptResult, EqualityAndHashingCoverEveryField) {
    const SpeechTranscriptResult base{"hi", SpeechToTextBackend::whisper, 0.0, "base", std::nullopt};
    auto withLanguage = base;
    withLanguage.detectedLanguage = "en";
    EXPECT_NE(base, withLanguage);
    auto negativeZero = base;
    negativeZero.audioDuration = -0.0;
    // Floating-point comparison treats -0.0 and 0.0 as equal, so their hashes must agree as well.
    // Hashing the raw bits would break that, because the sign bit differs.
    EXPECT_EQ(base, negativeZero);
    std::hash<SpeechTranscriptResult> hash;
    EXPECT_EQ(hash(base), hash(negativeZero));
    auto otherBackend = base;
    otherBackend.backend = SpeechToTextBackend::parakeet;
    // Four values go in, but base and negativeZero are equal and share one slot, which leaves
    // three.
    EXPECT_EQ((std::unordered_set<SpeechTranscriptResult>{base, negativeZero, withLanguage, otherBackend}.size()), 3u);
}

TEST(ModelComponentPresence, ReportsUnusablePathsInOrder) {
    test::TempDir dir;
    dir.write("model.bin", "weights");
    dir.write("empty.bin", "");
    std::filesystem::create_directories(dir / "Encoder.mlmodelc");
    dir.write("Encoder.mlmodelc/weight.bin", "x");
    std::filesystem::create_directories(dir / "Decoder.mlmodelc");  // empty
    // A link to the person's own copy is read through; one to nothing or to a folder is no file.
    std::filesystem::create_symlink(dir / "model.bin", dir / "link.bin");
    std::filesystem::create_symlink(dir / "gone.bin", dir / "dangling.bin");
    std::filesystem::create_symlink(dir / "Encoder.mlmodelc", dir / "folder-link.bin");
    dir.write("outside.bin", "x");

    // With nothing required, nothing can be missing.
    EXPECT_TRUE(ModelComponentPresence::missing({}, dir.path()).empty());
    // The set sorts by byte value, so "/" comes before capitals and capitals before small letters,
    // and the result keeps that order. Of the eleven names four pass: model.bin, link.bin,
    // Encoder.mlmodelc and the weight file inside it. An absolute path is reported whether or not
    // the file exists, and so is a path with ".." in it, although outside.bin itself is in the
    // folder.
    const std::set<std::string> required{"model.bin",   "Encoder.mlmodelc", "Decoder.mlmodelc", "empty.bin",
                                         "absent.bin",  "link.bin",         "/etc/passwd",      "x/../outside.bin",
                                         "Encoder.mlmodelc/weight.bin", "dangling.bin", "folder-link.bin"};
    EXPECT_EQ(ModelComponentPresence::missing(required, dir.path()),
              (std::vector<std::string>{"/etc/passwd", "Decoder.mlmodelc", "absent.bin", "dangling.bin", "empty.bin",
                                        "folder-link.bin", "x/../outside.bin"}));
    // A base folder that does not exist makes the required name missing; it is not an error of its
    // own.
    EXPECT_EQ(ModelComponentPresence::missing({"model.bin"}, dir / "no-such-folder"),
              std::vector<std::string>{"model.bin"});
}

TEST(AudioPCMBuffer, CarriesTheClipOrFails) {
    const auto buffer = pcmBuffer(CapturedAudio({0.25f, -0.5f}, 16000));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength, 2u);
    EXPECT_EQ(buffer->frameCapacity, 2u);
    EXPECT_EQ(buffer->channel0, (std::vector<float>{0.25f, -0.5f}));
    EXPECT_EQ(buffer->sampleRate, 16000);
    // NaN needs its own case because a check such as "rate <= 0" is false for it and would let it
    // through.
    for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto failed = pcmBuffer(CapturedAudio({0.1f}, rate));
        ASSERT_FALSE(failed);
        EXPECT_EQ(description(failed.error()), "could not allocate audio PCM buffer");
    }
}

TEST(ModelDownloadProgress, HoldsFieldsToTheirRanges) {
    using Phase = ModelDownloadProgress::Phase;
    // After the phase come the fraction, bytes done, bytes in total, items done and items in
    // total. 1.7 is cut to 1.0 and the negative counts rise to 0, while a total of 0 becomes
    // absent, so nobody divides by it.
    const ModelDownloadProgress high(Phase::downloading, 1.7, -5, 0, -1, 0, "x");
    EXPECT_EQ(high.fractionCompleted, 1.0);
    EXPECT_EQ(high.completedBytes, 0);
    EXPECT_EQ(high.totalBytes, std::nullopt);
    EXPECT_EQ(high.completedItems, 0);
    EXPECT_EQ(high.totalItems, std::nullopt);
    EXPECT_EQ(ModelDownloadProgress(Phase::loading, -0.2, {}, {}, {}, {}, {}).fractionCompleted, 0.0);
    // NaN must become 0.0. A plain clamp would hand it back unchanged, since both of its
    // comparisons are false.
    EXPECT_EQ(ModelDownloadProgress(Phase::loading, std::numeric_limits<double>::quiet_NaN(), {}, {}, {}, {}, {})
                  .fractionCompleted,
              0.0);
    EXPECT_EQ(ModelDownloadProgress::label(Phase::verifying), "Verifying download");
    EXPECT_EQ(enumFromName<Phase>("Loading"), std::nullopt);
}

}  // namespace
using namespace dictation_SpeechEngineContractTests;
}  // namespace quorlane
