/*
 * Tests speech recognition through PocketSphinx at two levels. The framework tests build model
 * folders from placeholder files and check how locale names and folder contents decide which model
 * is found, and what AppleSpeechTranscriber then reports. The end-to-end tests let espeak-ng speak
 * numbers into a WAV file and decode it with the installed en-US model, skipping when either is
 * absent. Analyzers are used in a fixed order there: prepare, feed the inputs, finalize, then read
 * results until none is left.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "base/Text.hpp"
#include "dictation/WavAudioFile.hpp"
#include "speech/AppleSpeechTranscriber.hpp"
#include "speech/PocketSphinxSpeechFramework.hpp"
#include "speech/STTFactory.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets the same environment as the tests.
extern char** environ;

namespace quorlane {
namespace speech_PocketSphinxTests {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Opening for writing truncates, so an existing file is replaced by this single byte.
    std::ofstream(path) << "x";
}

// A model folder with the layout Debian installs (contents are not loaded by these tests).
void writeModelLayout(const fs::path& root, const std::string& folder) {
    // The folder name appears twice in acoustic model paths, as in en-us/en-us/mdef, while the
    // language models and the dictionary lie one level higher.
    for (const char* name : {"mdef", "means", "variances", "transition_matrices"}) touch(root / folder / folder / name);
    touch(root / folder / (folder + ".lm.bin"));
    // Ends in .lm.bin like the real language model, so a lookup that went by the ending alone
    // could pick this one.
    touch(root / folder / (folder + "-phone.lm.bin"));
    touch(root / folder / ("cmudict-" + folder + ".dict"));
}

TEST(PocketSphinxFrameworkTest, CanonicalLocalesFromTheUsualSpellings) {
    // Case is normalised by part: language lower, script capitalised, region upper, as in
    // zh-Hans-CN. Encodings, @ modifiers, a trailing POSIX and outer spaces are dropped, and a
    // numeric region such as 419 is kept. Text that names no language, such as "C", "1234" or
    // nothing at all, gives nullopt.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"en_US.UTF-8", "en-US"}, {"en-us", "en-US"},      {"en_US_POSIX", "en-US"}, {"zh-hans-cn", "zh-Hans-CN"},
        {"de", "de"},             {"es-419", "es-419"},    {"fr_FR@euro", "fr-FR"},  {" en-GB ", "en-GB"},
        {"C", std::nullopt},      {"", std::nullopt},      {"1234", std::nullopt},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(PocketSphinxSpeechFramework::canonicalLocale(text), expected) << text;
}

TEST(PocketSphinxFrameworkTest, AnInstalledModelServesItsLanguageInAnyRegion) {
    test::TempDir root;
    writeModelLayout(root.path(), "en-us");
    touch(root / "de-de" / "de-de.lm.bin");  // incomplete: no acoustic model, no dictionary
    PocketSphinxSpeechFramework framework(root.path());

    // The German folder is left out because a language model file alone does not make a usable
    // model.
    EXPECT_EQ(framework.installedLocales(), std::vector<std::string>{"en-US"});
    const auto model = framework.model("en-US");
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->acousticModel, root / "en-us" / "en-us");
    EXPECT_EQ(model->languageModel, root / "en-us" / "en-us.lm.bin");  // not the phonetic one
    EXPECT_EQ(model->dictionary, root / "en-us" / "cmudict-en-us.dict");

    // Only the language has to match: British English and plain "en" are both served by the US
    // model, and the answer names the model's locale, not the one asked for.
    EXPECT_EQ(framework.supportedLocale("en_US.UTF-8"), "en-US");
    EXPECT_EQ(framework.supportedLocale("en-GB"), "en-US");
    EXPECT_EQ(framework.supportedLocale("en"), "en-US");
    EXPECT_EQ(framework.supportedLocale("de-DE"), std::nullopt);
    EXPECT_EQ(framework.supportedLocale("C"), std::nullopt);
    EXPECT_EQ(framework.assetStatus("en-US"), SpeechAssetStatus::installed);
    EXPECT_EQ(framework.assetStatus("de-DE"), SpeechAssetStatus::unsupported);
    auto request = framework.assetInstallationRequest("en-US");
    ASSERT_TRUE(request.has_value());
    // Two levels: the outer value says that the question could be answered, the null pointer
    // inside says that there is nothing to install.
    EXPECT_EQ(*request, nullptr);
}

TEST(PocketSphinxFrameworkTest, AnAutomaticLanguageUnderACOrForeignLocaleIsTheRecognisersOwn) {
    test::TempDir root;
    writeModelLayout(root.path(), "en-us");
    const auto framework = std::make_shared<PocketSphinxSpeechFramework>(root.path());
    EXPECT_EQ(framework->defaultLocale(), "en-US");

    // "C" names no language, and German names one without a model here; an empty language setting
    // counts as "auto". All three rows must end at the framework's default, en-US.
    const std::pair<const char*, const char*> rows[] = {{"auto", "C"}, {"auto", "C.UTF-8"}, {"", "de_DE.UTF-8"}};
    for (const auto& [language, userLocale] : rows) {
        AppleSpeechTranscriber engine(language, framework, userLocale);
        const auto readiness = engine.readiness();
        EXPECT_EQ(readiness.languageSupported, true) << userLocale;
        EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::present) << userLocale;
        EXPECT_TRUE(readiness.detail.starts_with("en-US ·")) << readiness.detail;
    }
    // A language the user named is theirs: no quiet switch to English.
    EXPECT_EQ(AppleSpeechTranscriber("de-DE", framework, "C").readiness().languageSupported, false);

    // With no model installed, "auto" still means the packaged language, whose package is missing.
    test::TempDir empty;
    const auto none = std::make_shared<PocketSphinxSpeechFramework>(empty.path());
    // The answer is missing and not unsupported, so the user is told of something that can be
    // installed.
    EXPECT_EQ(AppleSpeechTranscriber("auto", none, "C").readiness().assets, SpeechEngineReadiness::Assets::missing);
}

TEST(PocketSphinxFrameworkTest, AModelCompletedAfterALookIsFoundAtTheNextOne) {
    test::TempDir root;
    for (const char* name : {"mdef", "means", "variances", "transition_matrices"}) touch(root / "en-us" / "en-us" / name);
    touch(root / "en-us" / "en-us.lm.bin");
    // Folders last changed an hour ago, so their listings are remembered.
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The times are set after the files are written, since creating a file in a folder would renew
    // that folder's time.
    fs::last_write_time(root.path(), anHourAgo);
    fs::last_write_time(root / "en-us", anHourAgo);
    PocketSphinxSpeechFramework framework(root.path());
    EXPECT_EQ(framework.model("en-US"), std::nullopt);  // no dictionary yet
    EXPECT_EQ(framework.installedLocales(), std::vector<std::string>{});
    // Creating this file renews the time of en-us but not of the root above it, so the change has
    // to be noticed in the model's own folder.
    touch(root / "en-us" / "cmudict-en-us.dict");
    EXPECT_TRUE(framework.model("en-US").has_value());
    EXPECT_EQ(framework.installedLocales(), std::vector<std::string>{"en-US"});
    // Now the root changes and the model folder is gone; a remembered model must not be returned
    // for files that no longer exist.
    fs::remove_all(root / "en-us");
    EXPECT_EQ(framework.model("en-US"), std::nullopt);
}

TEST(PocketSphinxFrameworkTest, AMissingModelNamesTheDebianPackageToInstall) {
    test::TempDir root;
    test::LogCapture logs;
    auto framework = std::make_shared<PocketSphinxSpeechFramework>(root.path());
    // Here supported means installable but not installed. It differs from unsupported, which the
    // French engine at the end gets from the same empty folder.
    EXPECT_EQ(framework->assetStatus("en-US"), SpeechAssetStatus::supported);

    AppleSpeechTranscriber engine("en_US", framework);
    const auto readiness = engine.readiness();
    EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_EQ(readiness.detail, "en-US · speech assets missing. Preparation is a separate check.");
    // Preparation must not start by itself in this state; an explicit prepare is still possible
    // and fails below with the install instruction in the log.
    EXPECT_FALSE(readiness.permitsAutomaticPreparation());

    EXPECT_FALSE(engine.prepare({}));
    EXPECT_EQ(logs.messages("stt.apple"),
              (std::vector<std::string>{
                  "downloading speech model for en-US",
                  "speech model preparation failed: the speech model for en-US is not installed; install the Debian "
                  "package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)"}));
    // A missing model is an error and not an empty text, so that callers can tell it from silence.
    // The package to install is named in prepare's log line, not in this error.
    const auto text = engine.transcribe(CapturedAudio(std::vector<float>(1600, 0.1f), 16000), {});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(describe(text.error()), "no installed speech model for en-US");

    AppleSpeechTranscriber french("fr-FR", framework);
    EXPECT_EQ(french.readiness().assets, SpeechEngineReadiness::Assets::unsupported);
}

// Runs a program with arguments (no shell) and answers whether it exited with 0.
bool runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The spawn call takes char* for historical reasons and does not change the text. The pointers
    // refer to the strings in argv, which must therefore stay alive and hold at least the program
    // name.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // The argument list has no length, so the null pointer marks its end.
    args.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH and returns an error number, with 0 for success. Where a missing program is
    // only noticed in the child, the child exits with 127, which the last line turns into false as
    // well.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    // Waits for the child, so the WAV file is finished before a caller reads it and no zombie
    // process remains.
    if (waitpid(pid, &status, 0) != pid) return false;
    // The exit status only has a meaning after a normal exit, so that is tested first; a child
    // killed by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PocketSphinxEndToEndTest, RecognisesSpokenNumbersMadeByEspeak) {
    const auto framework = PocketSphinxSpeechFramework::shared();
    // Looked up before espeak-ng is started, as the spoken file would be of no use without a
    // model.
    if (!framework->model("en-US")) GTEST_SKIP() << "the en-US model (pocketsphinx-en-us) is not installed";
    test::TempDir dir;
    const auto wav = dir / "numbers.wav";
    if (!runProgram({"espeak-ng", "-v", "en-us", "-w", wav.string(), "one two three four five six seven eight nine ten"}))
        GTEST_SKIP() << "espeak-ng is not available";
    const auto clip = WavAudioFile::read(wav);
    ASSERT_TRUE(clip.has_value()) << clip.error();
    EXPECT_NE(clip->sampleRate, 16000);  // the engine resamples it

    const auto engine = STTFactory::make(SpeechToTextBackend::appleSpeechAnalyzer, {}, "en-US");
    EXPECT_EQ(engine->readiness().assets, SpeechEngineReadiness::Assets::present);
    ASSERT_TRUE(engine->prepare({}));
    const auto text = engine->transcribe(*clip, {});
    ASSERT_TRUE(text.has_value()) << describe(text.error());
    EXPECT_FALSE(Text::isBlank(*text));
    // The recogniser is approximate on synthetic speech: one expected word is enough.
    const std::vector<std::string> expected{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    int heard = 0;
    // Words are lowercased to match the list, and each heard word adds at most 1 however often the
    // list holds it.
    for (const auto& word : Text::splitOnWhitespace(*text))
        heard += std::count(expected.begin(), expected.end(), Text::lowercased(word.text)) > 0 ? 1 : 0;
    EXPECT_GE(heard, 1) << "heard: " << *text;
}

TEST(PocketSphinxEndToEndTest, ALongDictationIsDecodedInUtterancesCutAtPauses) {
    const auto framework = PocketSphinxSpeechFramework::shared();
    if (!framework->model("en-US")) GTEST_SKIP() << "the en-US model (pocketsphinx-en-us) is not installed";
    test::TempDir dir;
    const auto wav = dir / "numbers.wav";
    if (!runProgram({"espeak-ng", "-v", "en-us", "-w", wav.string(), "one two three four five six seven eight nine ten"}))
        GTEST_SKIP() << "espeak-ng is not available";
    const auto spoken = WavAudioFile::read(wav);
    ASSERT_TRUE(spoken.has_value()) << spoken.error();
    // Converted up front so that the silence added below can be counted at the same rate: 16000
    // zero samples are one second.
    auto once = AppleSpeechTranscriber::convert(*pcmBuffer(*spoken), AnalyzerAudioFormat::floatMono(16000));
    ASSERT_TRUE(once.has_value());

    // The numbers four times, each followed by a second of silence; a few broken samples too.
    std::vector<float> samples;
    for (int round = 0; round < 4; ++round) {
        samples.insert(samples.end(), once->channel0.begin(), once->channel0.end());
        samples.insert(samples.end(), 16000, 0.0f);
    }
    // Both broken samples sit near the start of the first round. If they spoiled the decoder's
    // state, the later rounds would be lost and the word count at the end would fall short.
    samples[100] = std::numeric_limits<float>::quiet_NaN();
    samples[200] = std::numeric_limits<float>::infinity();
    const AudioPCMBuffer clip{16000, static_cast<std::uint32_t>(samples.size()), static_cast<std::uint32_t>(samples.size()),
                              samples};
    const auto inputs = AppleSpeechTranscriber::analyzerInputs(clip, 0.5);
    ASSERT_TRUE(inputs.has_value());

    const auto analyzer = framework->makeAnalyzer("en-US");
    ASSERT_TRUE(analyzer->prepareToAnalyze(AnalyzerAudioFormat::floatMono(16000)).has_value());
    // All inputs are fed and finalized before the first result is read, so the analyzer has to
    // hold its results until then.
    ASSERT_TRUE(analyzer->analyzeSequence(*inputs, {}).has_value());
    ASSERT_TRUE(analyzer->finalizeAndFinishThroughEndOfInput().has_value());
    std::vector<std::string> finals;
    // An empty optional ends the loop; a value in it holds either a result or an error, so both
    // levels are checked.
    while (auto next = analyzer->nextResult({})) {
        ASSERT_TRUE(next->has_value());
        // Interim results are skipped because their words may come again in a final one, and an
        // empty final would have no first character to test below.
        if ((*next)->isFinal && !(*next)->text.empty()) finals.push_back((*next)->text);
    }
    // At least two finals show that the clip was cut somewhere; four are not demanded, as the cuts
    // depend on what the decoder takes for a pause.
    EXPECT_GE(finals.size(), 2u);
    std::string joined;
    // Joined without a separator, because each later text is expected to start with its own space;
    // adding one here would hide a missing one.
    for (const auto& text : finals) joined += text;
    // Later results carry the space that joins them; the last round is heard too.
    for (std::size_t k = 1; k < finals.size(); ++k) EXPECT_EQ(finals[k].front(), ' ') << joined;
    const auto words = Text::splitOnWhitespace(joined);
    // Four rounds of ten numbers make 40 spoken words. Half of them is enough for an approximate
    // recogniser, yet more than one round alone would be expected to give.
    EXPECT_GE(words.size(), 20u) << joined;
}

TEST(PocketSphinxEndToEndTest, ACancelledLongDictationEndsItsResultsAndLeavesTheDecodersUsable) {
    const auto framework = PocketSphinxSpeechFramework::shared();
    if (!framework->model("en-US")) GTEST_SKIP() << "the en-US model (pocketsphinx-en-us) is not installed";
    test::TempDir dir;
    const auto wav = dir / "numbers.wav";
    if (!runProgram({"espeak-ng", "-v", "en-us", "-w", wav.string(), "one two three four five six seven eight nine ten"}))
        GTEST_SKIP() << "espeak-ng is not available";
    const auto spoken = WavAudioFile::read(wav);
    ASSERT_TRUE(spoken.has_value()) << spoken.error();
    const auto once = AppleSpeechTranscriber::convert(*pcmBuffer(*spoken), AnalyzerAudioFormat::floatMono(16000));
    ASSERT_TRUE(once.has_value());
    // More utterances than an analysis decodes at once.
    std::vector<float> samples;
    for (int round = 0; round < 10; ++round) {
        samples.insert(samples.end(), once->channel0.begin(), once->channel0.end());
        samples.insert(samples.end(), 16000, 0.0f);
    }
    const AudioPCMBuffer clip{16000, static_cast<std::uint32_t>(samples.size()), static_cast<std::uint32_t>(samples.size()),
                              samples};
    const auto inputs = AppleSpeechTranscriber::analyzerInputs(clip, 0.5);
    ASSERT_TRUE(inputs.has_value());

    // Covers two moments: a cancel that races with feeding, and one that comes after feeding and
    // races with finalizing.
    for (const bool cancelWhileFeeding : {true, false}) {
        const auto analyzer = framework->makeAnalyzer("en-US");
        ASSERT_TRUE(analyzer->prepareToAnalyze(AnalyzerAudioFormat::floatMono(16000)).has_value());
        std::stop_source stop;
        // Declared after the analyzer and the stop source that its thread uses. A jthread joins
        // when destroyed, so if an assertion leaves the loop early, the thread ends before those
        // objects go.
        std::jthread canceller;
        if (cancelWhileFeeding) canceller = std::jthread([&] { stop.request_stop(); analyzer->cancelAndFinishNow(); });
        // In the first pass this may succeed or fail, depending on which thread is faster, so the
        // result is only asserted in the second pass.
        const auto fed = analyzer->analyzeSequence(*inputs, stop.get_token());
        if (!cancelWhileFeeding) {
            ASSERT_TRUE(fed.has_value());
            canceller = std::jthread([&] { analyzer->cancelAndFinishNow(); });
        }
        // Finalizing is only tried after successful feeding; otherwise the feeding error stands
        // for the whole run and is judged below in the same way.
        const std::expected<void, SpeechEngineError> finished =
            fed ? analyzer->finalizeAndFinishThroughEndOfInput() : std::unexpected(fed.error());
        // A thread was started in both passes, so there is always one to join. Joining before the
        // results are read makes sure that the cancel has fully run.
        canceller.join();
        // Success is accepted too, because the work may finish before the cancel arrives. If there
        // is an error, it must be a cancellation and nothing else.
        if (!finished) {
            EXPECT_TRUE(isCancellation(finished.error())) << describe(finished.error());
        }
        while (auto next = analyzer->nextResult({})) EXPECT_TRUE(next->has_value());  // the results end
    }

    // The decoders went back to the pool out of their utterances: the next analysis hears speech.
    const auto next = framework->makeAnalyzer("en-US");
    ASSERT_TRUE(next->prepareToAnalyze(AnalyzerAudioFormat::floatMono(16000)).has_value());
    // Uses the single round, not the long clip: this part only has to show that a fresh analysis
    // still works after both cancels.
    const auto first = AppleSpeechTranscriber::analyzerInputs(*once, 0.5);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(next->analyzeSequence(*first, {}).has_value());
    ASSERT_TRUE(next->finalizeAndFinishThroughEndOfInput().has_value());
    std::string heard;
    while (auto result = next->nextResult({})) {
        ASSERT_TRUE(result->has_value());
        // Interim and final texts are gathered alike, since the only question is whether anything
        // was heard.
        heard += (*result)->text;
    }
    EXPECT_FALSE(Text::isBlank(heard));
}

}  // namespace
using namespace speech_PocketSphinxTests;
}  // namespace quorlane
