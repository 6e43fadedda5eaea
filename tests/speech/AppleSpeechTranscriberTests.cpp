/*
 * Checks how AppleSpeechTranscriber reports readiness, prepares and transcribes, using a scripted
 * framework in place of a real recogniser. A test sets the script's fields, calls the engine, then
 * compares the returned value with the call log, the captured inputs or the log messages. Audio
 * goes in as timed slices through analyzeSequence; the scripted results reach the analyzer's queue
 * only when it is finalised, and nextResult hands them out until the stream ends. Two mutexes are
 * in play: the framework's guards the log and captured inputs, each analyzer's guards its own
 * queue and end flag. The closing tests call the conversion and slicing functions directly.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "base/Text.hpp"
#include "dictation/FakeSpeechEngine.hpp"
#include "speech/AppleSpeechTranscriber.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace speech_AppleSpeechTranscriberTests {

using Assets = SpeechEngineReadiness::Assets;
using TranscribeError = AppleSpeechTranscriber::TranscribeError;

// A recogniser whose answers the test sets; it logs the calls of its analyzers in order.
class ScriptedFramework final : public SpeechAnalyzerFramework {
public:
    struct Analyzer final : SpeechAnalyzer {
        ScriptedFramework& owner;
        explicit Analyzer(ScriptedFramework& o) : owner(o) {}

        // The format passed in is ignored, so the script alone sets the rate. With the default of
        // 16000, a clip at 48000 has to be resampled.
        std::optional<AnalyzerAudioFormat> bestAvailableAudioFormat(const AnalyzerAudioFormat&) override {
            return owner.proposedFormat;
        }
        // The log tells the two uses apart: a preparation check passes no format and leaves
        // "prepare()", a transcription leaves its rate, as in "prepare(16000)".
        std::expected<void, SpeechEngineError> prepareToAnalyze(const std::optional<AnalyzerAudioFormat>& format) override {
            owner.note(format ? "prepare(" + std::to_string(static_cast<int>(format->sampleRate)) + ")" : "prepare()");
            return owner.prepareResult;
        }
        std::expected<std::optional<AnalyzerTime>, SpeechEngineError> analyzeSequence(
            const std::vector<AnalyzerInput>& inputs, std::stop_token) override {
            // Noted before the lock is taken, because note locks the same non-recursive mutex.
            owner.note("analyze");
            std::lock_guard lock(owner.mutex);
            owner.inputs = inputs;
            // The script runs with owner.mutex held, so it must not call note or callLog itself.
            if (owner.onAnalyze) return owner.onAnalyze();
            if (inputs.empty()) return std::optional<AnalyzerTime>();
            const auto& last = inputs.back();
            // The end time is the last slice's start plus its length. For slices of 8000, 8000 and
            // 3200 frames that is 16000 + 3200 = 19200, the value the finalize entry then shows.
            return std::optional<AnalyzerTime>(
                AnalyzerTime{last.start.value + last.buffer.frameLength, last.start.timescale});
        }
        std::expected<void, SpeechEngineError> finalizeAndFinish(AnalyzerTime through) override {
            owner.note("finalize(" + std::to_string(through.value) + ")");
            return finish();
        }
        std::expected<void, SpeechEngineError> finalizeAndFinishThroughEndOfInput() override {
            owner.note("finalizeThroughEnd");
            return finish();
        }
        // Ends the stream without queuing the scripted results, and may be called more than once.
        // Whatever finish has already queued stays readable.
        void cancelAndFinishNow() override {
            owner.note("cancel");
            end();
        }
        std::optional<std::expected<SpeechAnalyzerResult, SpeechEngineError>> nextResult(std::stop_token stop) override {
            std::unique_lock lock(mutex);
            // Wakes for a result, for the end or for a stop request. The predicate needs the end
            // flag as well, or a reader would wait forever on an analyzer that was cancelled with
            // nothing queued.
            changed.wait(lock, stop, [&] { return !queue.empty() || ended; });
            // The queue is tested rather than the flag, so results queued before the end are still
            // delivered; an empty optional means the stream is over.
            if (queue.empty()) return std::nullopt;
            auto next = std::move(queue.front());
            queue.pop_front();
            return next;
        }

        std::expected<void, SpeechEngineError> finish() {
            {
                // The inner scope releases the mutex before end() locks it again. Results are
                // copied, not moved, so one script can serve several transcriptions.
                std::lock_guard lock(mutex);
                for (auto& result : owner.results) queue.push_back(result);
            }
            end();
            return owner.finalizeResult;
        }
        void end() {
            {
                // The flag changes under the mutex so that a reader between its check and its wait
                // cannot miss the notification.
                std::lock_guard lock(mutex);
                ended = true;
            }
            changed.notify_all();
        }

        std::mutex mutex;
        // The _any variant is needed because only it has a wait that takes a stop token.
        std::condition_variable_any changed;
        std::deque<std::expected<SpeechAnalyzerResult, SpeechEngineError>> queue;
        bool ended = false;
    };

    struct Installer final : SpeechAssetInstallationRequest {
        ScriptedFramework& owner;
        explicit Installer(ScriptedFramework& o) : owner(o) {}
        std::expected<void, SpeechEngineError> downloadAndInstall(std::stop_token) override {
            owner.note("install");
            return owner.installResult;
        }
    };

    // A locale missing from this map, such as xx-YY in the tests, counts as unsupported.
    std::map<std::string, std::string> equivalents{{"en-US", "en-US"}, {"de-DE", "de-DE"}};
    SpeechAssetStatus status = SpeechAssetStatus::installed;
    bool needsInstallation = false;
    // A default-constructed expected<void> holds success, so these three steps succeed until a
    // test assigns an error.
    std::expected<void, SpeechEngineError> installResult;
    std::expected<void, SpeechEngineError> prepareResult;
    std::expected<void, SpeechEngineError> finalizeResult;
    std::optional<AnalyzerAudioFormat> proposedFormat = AnalyzerAudioFormat::floatMono(16000);
    std::vector<std::expected<SpeechAnalyzerResult, SpeechEngineError>> results;
    // While this is empty, the analyzer works out its end time from the inputs it was given.
    std::function<std::expected<std::optional<AnalyzerTime>, SpeechEngineError>()> onAnalyze;

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<AnalyzerInput> inputs;
    std::vector<std::string> asked;

    // Locked because a cancel may arrive from a stop handler while another call is being logged.
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> callLog() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::optional<std::string> supportedLocale(const std::string& equivalentTo) override {
        std::lock_guard lock(mutex);
        asked.push_back(equivalentTo);
        const auto it = equivalents.find(equivalentTo);
        if (it == equivalents.end()) return std::nullopt;
        return it->second;
    }
    SpeechAssetStatus assetStatus(const std::string&) override { return status; }
    std::expected<std::shared_ptr<SpeechAssetInstallationRequest>, SpeechEngineError> assetInstallationRequest(
        const std::string&) override {
        // A null request means there is nothing to install.
        if (!needsInstallation) return nullptr;
        return std::make_shared<Installer>(*this);
    }
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const std::string& locale) override {
        note("analyzer(" + locale + ")");
        // A new analyzer per call starts with an empty queue and a clear end flag, so one
        // transcription's end does not leak into the next.
        return std::make_shared<Analyzer>(*this);
    }
};

SpeechAnalyzerResult final(std::string text) { return {true, std::move(text)}; }

class AppleSpeechTranscriberTest : public ::testing::Test {
protected:
    // Declared before the engine because members are initialised in declaration order and the
    // engine is built from this pointer.
    std::shared_ptr<ScriptedFramework> framework = std::make_shared<ScriptedFramework>();
    AppleSpeechTranscriber engine{"en-US", framework};
    test::LogCapture logs;
};

TEST(AppleSpeechLocaleTest, ABlankOrAutomaticLanguageAsksForTheCurrentLocale) {
    EXPECT_EQ(AppleSpeechTranscriber::locale(std::nullopt), std::nullopt);
    EXPECT_EQ(AppleSpeechTranscriber::locale(""), std::nullopt);
    EXPECT_EQ(AppleSpeechTranscriber::locale(" \n"), std::nullopt);
    EXPECT_EQ(AppleSpeechTranscriber::locale("AUTO"), std::nullopt);
    EXPECT_EQ(AppleSpeechTranscriber::locale("Auto"), std::nullopt);
    // Surrounding blanks are trimmed, but the tag's case and separator are left as given, as pt_br
    // below shows.
    EXPECT_EQ(AppleSpeechTranscriber::locale("  de-DE \t"), "de-DE");
    EXPECT_EQ(AppleSpeechTranscriber::locale("pt_br"), "pt_br");
    auto framework = std::make_shared<ScriptedFramework>();
    EXPECT_EQ(AppleSpeechTranscriber("auto", framework).requestedLocale(), Text::currentLocale());
}

TEST_F(AppleSpeechTranscriberTest, ReadinessReportsTheLocaleAndItsAssetsWithoutPreparing) {
    struct Row {
        SpeechAssetStatus status;
        Assets assets;
        bool languageSupported;
        const char* detail;
    };
    const Row rows[] = {
        {SpeechAssetStatus::installed, Assets::present, true,
         "en-US · speech assets present. Preparation is a separate check."},
        {SpeechAssetStatus::supported, Assets::missing, true,
         "en-US · speech assets missing. Preparation is a separate check."},
        {SpeechAssetStatus::downloading, Assets::downloading, true,
         "en-US · speech assets downloading. Preparation is a separate check."},
        {SpeechAssetStatus::unsupported, Assets::unsupported, false,
         "en-US · speech assets unsupported. Preparation is a separate check."},
    };
    for (const auto& row : rows) {
        // The same engine is asked again after each change, so an answer cached from the first row
        // would fail the second.
        framework->status = row.status;
        EXPECT_EQ(engine.readiness(), (SpeechEngineReadiness{row.languageSupported, row.assets, false, row.detail}));
    }
    EXPECT_TRUE(framework->callLog().empty());  // no analyzer was built

    // The status is still unsupported from the last row; the different detail text shows that the
    // failed locale lookup decides here.
    AppleSpeechTranscriber unknown("xx-YY", framework);
    EXPECT_EQ(unknown.readiness(),
              (SpeechEngineReadiness{false, Assets::unsupported, false,
                                     "System Speech does not support this locale on this computer. Select another "
                                     "locale or engine."}));
}

TEST_F(AppleSpeechTranscriberTest, PreparationInstallsMissingAssetsThenChecksAnAnalyzer) {
    EXPECT_TRUE(engine.prepare({}));
    // The trial analyzer is cancelled even after success, since it was built only for the check.
    EXPECT_EQ(framework->callLog(), (std::vector<std::string>{"analyzer(en-US)", "prepare()", "cancel"}));
    EXPECT_TRUE(logs.messages("stt.apple").empty());

    framework->calls.clear();
    framework->needsInstallation = true;
    framework->installResult = std::unexpected(SpeechEngineFailure{"PocketSphinx", 1, "install pocketsphinx-en-us"});
    EXPECT_FALSE(engine.prepare({}));
    // A failed installation ends the preparation, so no analyzer is built.
    EXPECT_EQ(framework->callLog(), std::vector<std::string>{"install"});
    EXPECT_EQ(logs.messages("stt.apple"),
              (std::vector<std::string>{"downloading speech model for en-US",
                                        "speech model preparation failed: install pocketsphinx-en-us"}));

    framework->calls.clear();
    framework->needsInstallation = false;
    framework->prepareResult = std::unexpected(SpeechEngineFailure{"PocketSphinx", 2, "cannot load"});
    EXPECT_FALSE(engine.prepare({}));
    // An analyzer whose preparation failed is not told to finish.
    EXPECT_EQ(framework->callLog(), (std::vector<std::string>{"analyzer(en-US)", "prepare()"}));

    AppleSpeechTranscriber unknown("xx-YY", framework);
    EXPECT_FALSE(unknown.prepare({}));
    EXPECT_EQ(logs.messages("stt.apple").back(),
              "speech model preparation failed: The operation couldn't be completed. "
              "(AppleSpeechTranscriber.TranscribeError error 2.)");
}

TEST_F(AppleSpeechTranscriberTest, TranscriptionFeedsHalfSecondSlicesAndJoinsTheFinalResults) {
    // The middle result is not final and must be left out. The space in " world" comes from the
    // result itself: the texts are joined with no separator.
    framework->results = {final("Hello"), SpeechAnalyzerResult{false, "Hel"}, final(" world")};
    const CapturedAudio clip(std::vector<float>(19200, 0.1f), 16000);  // 1.2 s
    const auto text = engine.transcribe(clip, {});
    ASSERT_TRUE(text.has_value()) << describe(text.error());
    EXPECT_EQ(*text, "Hello world");
    ASSERT_EQ(framework->inputs.size(), 3u);
    // Half a second at 16000 is 8000 frames, so 19200 frames give 8000, 8000 and a short last
    // slice of 3200.
    EXPECT_EQ(framework->inputs[0].buffer.frameLength, 8000u);
    EXPECT_EQ(framework->inputs[1].buffer.frameLength, 8000u);
    EXPECT_EQ(framework->inputs[2].buffer.frameLength, 3200u);
    // A start is the number of frames before the slice, counted in units of the sample rate.
    EXPECT_EQ(framework->inputs[1].start, (AnalyzerTime{8000, 16000}));
    EXPECT_EQ(framework->inputs[2].start, (AnalyzerTime{16000, 16000}));
    EXPECT_EQ(framework->callLog(), (std::vector<std::string>{"analyzer(en-US)", "prepare(16000)", "analyze",
                                                              "finalize(19200)", "cancel"}));
}

TEST_F(AppleSpeechTranscriberTest, AClipAtAnotherRateIsResampledBeforeItIsSliced) {
    framework->results = {final("ok")};
    const CapturedAudio clip(std::vector<float>(48000, 0.1f), 48000);
    ASSERT_TRUE(engine.transcribe(clip, {}).has_value());
    std::size_t frames = 0;
    for (const auto& input : framework->inputs) {
        EXPECT_EQ(input.buffer.sampleRate, 16000);
        frames += input.buffer.frameLength;
    }
    // One second at 48000 becomes 16000 frames at 16000, with none lost at the end, which makes
    // two slices of 8000.
    EXPECT_EQ(frames, 16000u);
    EXPECT_EQ(framework->inputs.size(), 2u);
}

TEST_F(AppleSpeechTranscriberTest, NoFinalResultIsAnEmptyTextAndNoTimeFinalisesThroughTheEnd) {
    // Analysis succeeds but reports no end time, so there is no value to finalise through.
    framework->onAnalyze = [] { return std::optional<AnalyzerTime>(); };
    const auto text = engine.transcribe(CapturedAudio(std::vector<float>(800, 0.1f), 16000), {});
    EXPECT_EQ(text.value_or("?"), "");
    const auto calls = framework->callLog();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "finalizeThroughEnd"), calls.end());
}

TEST_F(AppleSpeechTranscriberTest, FailuresCarryTheirErrorsAndAlwaysEndTheAnalyzer) {
    // No samples: empty audio before any analyzer work.
    auto text = engine.transcribe(CapturedAudio({}, 16000), {});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), AppleSpeechTranscriber::error(TranscribeError::emptyAudio));

    // An analyzer failure cancels the analysis before it is passed on.
    framework->calls.clear();
    const SpeechEngineError broken = SpeechEngineFailure{"PocketSphinx", 7, "cannot process"};
    framework->onAnalyze = [&] { return std::expected<std::optional<AnalyzerTime>, SpeechEngineError>(std::unexpect, broken); };
    text = engine.transcribe(CapturedAudio(std::vector<float>(800, 0.1f), 16000), {});
    EXPECT_EQ(text.error(), broken);
    EXPECT_EQ(framework->callLog().back(), "cancel");

    // A stream that fails after the analysis ends the transcription with its error.
    framework->onAnalyze = nullptr;
    // The stream's error replaces the text already received: "partly" is not returned as a
    // success.
    framework->results = {final("partly"), std::unexpected(SpeechEngineError(SpeechEngineFailure{"x", 1, "stream"}))};
    text = engine.transcribe(CapturedAudio(std::vector<float>(800, 0.1f), 16000), {});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(describe(text.error()), "stream");

    AppleSpeechTranscriber unknown("xx-YY", framework);
    // The clip has a sample, so the empty-audio error cannot hide the locale error.
    EXPECT_EQ(unknown.transcribe(CapturedAudio({0.1f}, 16000), {}).error(),
              AppleSpeechTranscriber::error(TranscribeError::unsupportedLocale));
}

TEST_F(AppleSpeechTranscriberTest, AStopDuringTheAnalysisCancelsItAndEndsAsACancellation) {
    std::stop_source caller;
    framework->onAnalyze = [&] {
        // The stop comes while the analysis is running, yet the analysis itself still reports
        // success. The engine therefore has to notice the stop on its own.
        caller.request_stop();
        return std::optional<AnalyzerTime>(AnalyzerTime{800, 16000});
    };
    // A result is ready to be delivered, so ending as a cancellation shows that the stop wins over
    // available text.
    framework->results = {final("late")};
    const auto text = engine.transcribe(CapturedAudio(std::vector<float>(800, 0.1f), 16000), caller.get_token());
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(isCancellation(text.error()));
    // The stop handler's cancel and the engine's own, both over by the time the call returns.
    const auto calls = framework->callLog();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "cancel"), 2);
}

TEST(AppleSpeechSlicingTest, ConvertsOnlyWhatItCanAndSlicesByTheRoundedRate) {
    const AudioPCMBuffer buffer{16000, 3, 3, {0.1f, 0.2f, 0.3f}};
    EXPECT_EQ(AppleSpeechTranscriber::convert(buffer, AnalyzerAudioFormat::floatMono(16000)), buffer);
    EXPECT_EQ(AppleSpeechTranscriber::convert(buffer, AnalyzerAudioFormat::floatMono(22050)).error(),
              AppleSpeechTranscriber::error(TranscribeError::converterUnavailable));
    EXPECT_EQ(AppleSpeechTranscriber::convert(AudioPCMBuffer{16000, 0, 0, {}}, AnalyzerAudioFormat::floatMono(16000)).error(),
              AppleSpeechTranscriber::error(TranscribeError::emptyAudio));

    // A slice duration of zero is refused with an error.
    EXPECT_EQ(AppleSpeechTranscriber::analyzerInputs(buffer, 0).error(),
              AppleSpeechTranscriber::error(TranscribeError::converterUnavailable));
    // 16000 × 0.00001 is 0.16 of a frame, which would round to zero and never advance; raised to
    // one frame, it cuts three frames into three slices.
    const auto single = AppleSpeechTranscriber::analyzerInputs(buffer, 0.00001);  // slices of at least one frame
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->size(), 3u);
    // The rate 44100.4 rounds to 44100, which gives slices of 22050 frames. The 30000 frames then
    // split into 22050 and 7950, and the second start uses the rounded rate as its timescale.
    const auto odd = AppleSpeechTranscriber::analyzerInputs(AudioPCMBuffer{44100.4, 30000, 30000, std::vector<float>(30000)}, 0.5);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->size(), 2u);
    EXPECT_EQ((*odd)[0].buffer.frameLength, 22050u);
    EXPECT_EQ((*odd)[1].start, (AnalyzerTime{22050, 44100}));
}

}  // namespace
using namespace speech_AppleSpeechTranscriberTests;
}  // namespace quorlane
