#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include "base/Text.hpp"
#include "speech/WhisperFixture.hpp"
#include "support/TempDir.hpp"
#include "whisper/WhisperDecoding.hpp"
#include "whisper/WhisperEncoder.hpp"
#include "base/HalfFloat.hpp"
#include "whisper/WhisperHalfMatrix.hpp"
#include "whisper/WhisperMath.hpp"
#include "whisper/WhisperMel.hpp"
#include "whisper/WhisperModelFile.hpp"

namespace quorlane {
namespace whisper_WhisperInferenceTests {

namespace fs = std::filesystem;
using test::WhisperFixture;

float maxAbsDifference(std::span<const float> a, std::span<const float> b) {
    EXPECT_EQ(a.size(), b.size());
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

const WhisperModel& fixtureModel() {
    static const WhisperModel model = [] {
        auto loaded = WhisperModelFile::load(WhisperFixture::model());
        if (!loaded) ADD_FAILURE() << loaded.error().detail;
        return loaded.value_or(WhisperModel{});
    }();
    return model;
}

// One thread each: ctest runs test processes side by side, and a model this small gains nothing
// from more.
ComputePool& pool() {
    static ComputePool shared(1);
    return shared;
}

std::vector<float> tone(double frequency, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * WhisperMel::sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / WhisperMel::sampleRate));
    return out;
}

TEST(WhisperInferenceTest, AgreesWithTheNumpyReferenceOnEveryStage) {
    const auto& model = fixtureModel();
    ASSERT_EQ(model.dimensions.vocabularySize, 51865);
    const auto audio = WhisperFixture::floats("audio.f32");
    ASSERT_EQ(audio.size(), 40000u);

    const auto mel = WhisperMel::compute(audio, model.melFilters, model.dimensions.melCount, pool());
    EXPECT_EQ(mel.contentFrames, 250u);
    const auto window = mel.window(0);
    EXPECT_LT(maxAbsDifference(window, WhisperFixture::floats("mel.f32")), 1e-3f);

    const auto features = WhisperEncoder::encode(model, window, pool());
    ASSERT_TRUE(features.has_value());
    EXPECT_LT(maxAbsDifference(*features, WhisperFixture::floats("encoder.f32")), 1e-3f);
    // Every product split among threads (bands of query rows, slices of columns) agrees as well,
    // and so does working memory left over from another window (its padding included).
    ComputePool three(3);
    WhisperEncoder::Buffers buffers;
    const std::vector<float> loud(window.size(), 7.0f);
    ASSERT_TRUE(WhisperEncoder::encode(model, loud, three, {}, {}, &buffers).has_value());
    const auto split = WhisperEncoder::encode(model, window, three, {}, {}, &buffers);
    ASSERT_TRUE(split.has_value());
    EXPECT_LT(maxAbsDifference(*split, WhisperFixture::floats("encoder.f32")), 1e-3f);

    // Fed in two parts, so that the cached positions are used as well; with the weights as
    // loaded and as the runtime keeps them (the decoder's in half precision).
    const auto tokens = WhisperFixture::integers("tokens.txt");
    ASSERT_EQ(tokens.size(), 8u);
    auto halved = model;
    halved.halveDecoder();
    EXPECT_TRUE(halved.tokenEmbedding.empty());
    for (const WhisperModel* weights : {&model, static_cast<const WhisperModel*>(&halved)}) {
        WhisperDecoderSession session(*weights, *features, weights == &model ? three : pool());
        const auto first = session.feed(std::span(tokens).first(5));
        std::vector<float> logits(first.begin(), first.end());
        const auto rest = session.feed(std::span(tokens).subspan(5));
        logits.insert(logits.end(), rest.begin(), rest.end());
        EXPECT_LT(maxAbsDifference(logits, WhisperFixture::floats("logits.f32")), 1e-3f);
    }
    // A session that heard another window first (its memory kept) agrees as well, on two threads.
    ComputePool two(2);
    const auto loudFeatures = WhisperEncoder::encode(halved, loud, two);
    ASSERT_TRUE(loudFeatures.has_value());
    WhisperDecoderSession reused(halved, *loudFeatures, two);
    (void)reused.feed(tokens);
    reused.listen(*features);
    EXPECT_LT(maxAbsDifference(reused.feed(tokens), WhisperFixture::floats("logits.f32")), 1e-3f);
    WhisperDecoderSession session(halved, *features, pool());

    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    WhisperDecodingSettings settings;
    settings.sampleLength = WhisperFixture::greedySteps;
    const auto initial = WhisperDecoding::initialTokens(tokenizer, settings, tokenizer.languageToken("en"), halved);
    EXPECT_EQ(initial, (std::vector<int>{50258, 50259, 50359, 50363}));
    std::mt19937 random(0);
    const auto greedy = WhisperDecoding::decodeWindow(halved, tokenizer, session, initial, settings, 0.0, random, {});
    ASSERT_TRUE(greedy.has_value());
    EXPECT_EQ(greedy->tokens, WhisperFixture::integers("greedy.txt"));
    EXPECT_EQ(greedy->text, tokenizer.decode(greedy->tokens));
}

TEST(WhisperMelTest, AToneLandsInTheMelBinsAroundItsFrequency) {
    const auto& model = fixtureModel();
    const std::size_t mels = 80;
    int previousPeak = -1;
    for (const double frequency : {300.0, 1000.0, 3000.0}) {
        const auto mel = WhisperMel::compute(tone(frequency, 1.0), model.melFilters, 80, pool());
        std::vector<double> energy(mels, 0.0);
        for (std::size_t m = 0; m < mels; ++m)
            for (std::size_t f = 10; f + 10 < mel.contentFrames; ++f) energy[m] += mel.values[m * mel.frames + f];
        const auto peak = static_cast<std::size_t>(std::max_element(energy.begin(), energy.end()) - energy.begin());
        // The peak bin's filter is centred within one FFT bin (40 Hz) of the tone.
        const auto* filter = model.melFilters.data() + peak * WhisperModel::fftBins;
        const auto centre = std::max_element(filter, filter + WhisperModel::fftBins) - filter;
        EXPECT_NEAR(static_cast<double>(centre) * 40.0, frequency, 41.0) << frequency << " Hz peaks in bin " << peak;
        EXPECT_GT(static_cast<int>(peak), previousPeak);
        previousPeak = static_cast<int>(peak);
    }

    // Silence sits at the floor: log10(1e-10) scaled to (-10 + 4) / 4.
    const auto silent = WhisperMel::compute(std::vector<float>(8000, 0.0f), model.melFilters, 80, pool());
    EXPECT_EQ(silent.contentFrames, 50u);
    EXPECT_TRUE(std::all_of(silent.values.begin(), silent.values.end(), [](float v) { return v == -1.5f; }));
}

// The fixture with a header at the loader's own limits: a model of many gigabytes in a file of a
// few megabytes.
std::string hugeHeader(std::string bytes) {
    const std::pair<std::size_t, std::int32_t> fields[] = {{4, 1'000'000}, {12, 8192}, {20, 64}, {24, 4096},
                                                           {28, 8192},     {36, 64}};
    for (const auto& [offset, value] : fields) std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

TEST(WhisperModelFileTest, AHugeHeaderFailsWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
    test::TempDir dir;
    dir.write("huge.bin", hugeHeader(WhisperFixture::text(WhisperFixture::model())));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child may grow by 1 GiB at most; a loader that allocates what the header declares
    // dies of it.
    const auto child = [&] {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t bound = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
        const rlimit limit{bound, bound};
        ::setrlimit(RLIMIT_AS, &limit);
        const auto loaded = WhisperModelFile::load(dir / "huge.bin");
        const auto refusedAs = [](const auto& read) {
            return !read.has_value() && read.error().kind == ModelFileError::Kind::format && read.error().detail.contains("the header declares at least");
        };
        std::_Exit(refusedAs(loaded) ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(WhisperModelFileTest, MalformedFilesFailWithAnErrorThatNamesTheFault) {
    const auto original = WhisperFixture::text(WhisperFixture::model());
    const auto firstTensor = static_cast<std::size_t>(WhisperFixture::integers("layout.txt").at(0));
    const auto patched = [&](std::size_t offset, std::int32_t value) {
        auto bytes = original;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    // The first tensor is "encoder.conv1.weight", three dimensions, half precision.
    const std::size_t firstName = firstTensor + 12 + 12, firstData = firstName + 20;
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
        ModelFileError::Kind kind = ModelFileError::Kind::format;
    } cases[] = {
        {"empty", "", "cut short"},
        {"wrong magic", "GGUF" + original.substr(4), "not a ggml Whisper file"},
        {"cut in the header", original.substr(0, 20), "cut short (header)"},
        {"cut in the vocabulary", original.substr(0, 100'000), "the header declares at least"},
        {"cut before the tensors", original.substr(0, firstTensor), "the header declares at least"},
        {"a tensor missing", patched(firstName, 0x6f636e78), "tensor encoder.conv1.weight is missing"},
        {"a weight not a number", patched(firstData, 0x7e007e00), "tensor encoder.conv1.weight holds values that are not finite"},
        {"a weight infinite", patched(firstData + 8, 0x7c00), "tensor encoder.conv1.weight holds values that are not finite"},
        {"a huge header", hugeHeader(original), "the header declares at least"},
        {"cut inside a tensor", original.substr(0, original.size() - 1000), "the file ends inside tensor"},
        {"unknown tensor type", patched(firstTensor + 8, 2), "has the type 2, which this reader does not read",
         ModelFileError::Kind::unsupportedType},
        {"wrong shape", patched(firstTensor + 16, 81), "has the shape [64, 81, 3], expected [64, 80, 3]"},
        {"wrong audio context", patched(8, 1000), "the audio context is 1000, not 1500"},
        {"absurd size", patched(4, -5), "vocabulary size (-5) is out of range"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        dir.write("broken.bin", c.bytes);
        const auto loaded = WhisperModelFile::load(dir / "broken.bin");
        ASSERT_FALSE(loaded.has_value()) << c.name;
        EXPECT_NE(loaded.error().detail.find(c.error), std::string::npos) << c.name << ": " << loaded.error().detail;
        EXPECT_EQ(loaded.error().kind, c.kind) << c.name;
    }
    const auto absent = WhisperModelFile::load(dir / "absent.bin");
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().kind, ModelFileError::Kind::absent);
}

// A model file rewritten in place (as `cp` over it does) or cut short while a model from it is
// loaded: the model keeps the weights it checked and still works, and so does a copy of it that
// outlives the original.
TEST(WhisperModelFileTest, ALoadedModelSurvivesItsFileBeingRewrittenOrCut) {
    test::TempDir dir;
    const auto original = WhisperFixture::text(WhisperFixture::model());
    dir.write("model.bin", original);
    auto loaded = WhisperModelFile::load(dir / "model.bin");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().detail;
    std::filesystem::resize_file(dir / "model.bin", 0);
    dir.write("model.bin", std::string(original.size(), '\xff'));  // NaNs everywhere, had they been mapped
    std::filesystem::resize_file(dir / "model.bin", 100);
    std::optional<WhisperModel> copy(*loaded);
    loaded = std::unexpected(ModelFileError::format("dropped"));
    const auto window = WhisperMel::compute(WhisperFixture::floats("audio.f32"), copy->melFilters, copy->dimensions.melCount, pool())
                            .window(0);
    const auto features = WhisperEncoder::encode(*copy, window, pool());
    ASSERT_TRUE(features.has_value());
    EXPECT_LT(maxAbsDifference(*features, WhisperFixture::floats("encoder.f32")), 1e-3f);
}

// A pool of more threads than an attention has pieces (a decoder step of a 4-head model has 4,
// the encoder's a few dozen): any thread's slot may take a piece, and the results are those of
// one thread, bit for bit. A scratch sized for fewer slots than the pool has shows under the
// sanitizers.
TEST(WhisperInferenceTest, PoolsOfMoreThreadsThanPiecesComputeWhatOneThreadDoes) {
    ComputePool wide(32, "q.test");
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const auto filled = [&](std::size_t count) {
        std::vector<float> values(count);
        for (auto& v : values) v = uniform(random);
        return values;
    };
    const struct {
        std::size_t queryRows, keyRows;
        int heads;
        std::optional<std::size_t> causalOffset;
    } cases[] = {{1, 9, 4, 8}, {1, 30, 2, std::nullopt}, {70, 70, 4, 0}, {130, 40, 1, std::nullopt}};
    for (const auto& c : cases) {
        constexpr std::size_t state = 64;
        const auto queries = filled(c.queryRows * state), keys = filled(c.keyRows * state), values = filled(c.keyRows * state);
        std::vector<float> expected(c.queryRows * state), scratch;
        WhisperMath::attention(queries.data(), c.queryRows, keys.data(), values.data(), c.keyRows, state, c.heads,
                               c.causalOffset, expected.data(), pool(), scratch);
        // Many calls, so that the threads are awake and share the few pieces out.
        for (int round = 0; round < 100; ++round) {
            std::vector<float> out(c.queryRows * state), fresh;
            WhisperMath::attention(queries.data(), c.queryRows, keys.data(), values.data(), c.keyRows, state, c.heads,
                                   c.causalOffset, out.data(), wide, fresh);
            ASSERT_EQ(out, expected) << c.queryRows << " query rows, " << c.heads << " heads, round " << round;
        }
    }

    const auto& model = fixtureModel();
    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    auto halved = model;
    halved.halveDecoder();
    WhisperDecodingSettings settings;
    settings.language = "en";
    settings.sampleLength = WhisperFixture::greedySteps;
    const auto audio = WhisperFixture::floats("audio.f32");
    // Products cut for more threads add in another order, so the takes are held against each
    // other, not against one thread's.
    for (const unsigned threads : {16u, 32u}) {
        ComputePool many(threads, "q.test");
        std::optional<std::string> first;
        for (int take = 0; take < 2; ++take) {
            const auto shared = WhisperDecoding::transcribe(halved, tokenizer, many, audio, settings, {});
            ASSERT_TRUE(shared.has_value()) << threads;
            EXPECT_EQ(shared->windows, 1);
            if (!first) first = shared->text;
            EXPECT_EQ(shared->text, *first) << threads << " threads, take " << take;
        }
    }
}

TEST(WhisperDecodingTest, ThresholdsDecideFallbacksAndSilence) {
    const auto& model = fixtureModel();
    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    const auto audio = WhisperFixture::floats("audio.f32");
    const struct {
        const char* name;
        std::optional<double> logProbThreshold;
        std::optional<double> noSpeechThreshold;
        int fallbacks;
        bool text;
    } cases[] = {
        {"no checks", std::nullopt, std::nullopt, 0, true},
        {"an average log-probability that can never pass", 1.0, std::nullopt, 2, true},
        {"that, with certain silence", 1.0, 0.0, 0, false},
    };
    for (const auto& c : cases) {
        WhisperDecodingSettings settings;
        settings.language = "en";
        settings.sampleLength = 6;
        settings.compressionRatioThreshold = std::nullopt;
        settings.firstTokenLogProbThreshold = std::nullopt;
        settings.logProbThreshold = c.logProbThreshold;
        settings.noSpeechThreshold = c.noSpeechThreshold;
        const auto result = WhisperDecoding::transcribe(model, tokenizer, pool(), audio, settings, {});
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->windows, 1) << c.name;
        EXPECT_EQ(result->fallbacks, c.fallbacks) << c.name;
        EXPECT_EQ(!result->text.empty(), c.text) << c.name << ": " << result->text;
        EXPECT_DOUBLE_EQ(result->audioSeconds, 2.5);
    }
}

TEST(WhisperDecodingTest, LongClipsGoInThirtySecondWindowsAndAStopEndsTheWork) {
    const auto& model = fixtureModel();
    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    WhisperDecodingSettings settings;  // no language: detected per window
    settings.sampleLength = 2;
    const auto clip = tone(440, 65.0);
    const auto result = WhisperDecoding::transcribe(model, tokenizer, pool(), clip, settings, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->windows, 3);
    EXPECT_EQ(WhisperDecoding::transcribe(model, tokenizer, pool(), {}, settings, {})->windows, 0);
    auto broken = tone(440, 1.0);
    broken[5] = std::numeric_limits<float>::quiet_NaN();
    broken[9] = std::numeric_limits<float>::infinity();
    const auto repaired = WhisperDecoding::transcribe(model, tokenizer, pool(), broken, settings, {});
    ASSERT_TRUE(repaired.has_value());
    EXPECT_EQ(repaired->windows, 1);
    EXPECT_TRUE(Text::isValidUtf8(repaired->text));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(WhisperDecoding::transcribe(model, tokenizer, pool(), clip, settings, stop.get_token()).has_value());
}

// A stop is seen at the next step of the work, whichever step asked for it: no matrix product of
// the encoder and no decoder step runs after it.
TEST(WhisperDecodingTest, AStopMidEncoderOrMidDecoderEndsAtTheNextStep) {
    const auto& model = fixtureModel();
    const auto mel = WhisperMel::compute(WhisperFixture::floats("audio.f32"), model.melFilters, model.dimensions.melCount, pool());
    int total = 0;
    ASSERT_TRUE(WhisperEncoder::encode(model, mel.window(0), pool(), {}, [&] { ++total; }).has_value());
    ASSERT_GT(total, 10);
    for (const int stopAt : {1, 2, total / 2, total - 1}) {
        std::stop_source stop;
        int steps = 0;
        const auto features = WhisperEncoder::encode(model, mel.window(0), pool(), stop.get_token(), [&] {
            if (++steps == stopAt) stop.request_stop();
        });
        EXPECT_FALSE(features.has_value()) << stopAt;
        EXPECT_EQ(steps, stopAt);
    }

    auto halved = model;
    halved.halveDecoder();
    const auto features = WhisperEncoder::encode(halved, mel.window(0), pool());
    ASSERT_TRUE(features.has_value());
    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    WhisperDecodingSettings settings;
    settings.sampleLength = WhisperFixture::greedySteps;
    settings.suppressTokens = {tokenizer.endOfText()};  // decodes every step it may
    const auto initial = WhisperDecoding::initialTokens(tokenizer, settings, tokenizer.languageToken("en"), halved);
    WhisperDecoderSession session(halved, *features, pool());
    std::stop_source stop;
    int feeds = 0;
    session.observeFeeds([&] {
        if (++feeds == 3) stop.request_stop();
    });
    std::mt19937 random(0);
    EXPECT_FALSE(WhisperDecoding::decodeWindow(halved, tokenizer, session, initial, settings, 0.0, random, stop.get_token()));
    EXPECT_EQ(feeds, 3);
}

// A stop ends a long transcription at the next step wherever it lands: in the clip's log-mel (ten
// minutes of it), inside a product of the encoder, between token steps. The steps counted are
// the compute pool's pieces: after the stop, only those already running may finish. The stop is
// placed by the work done before it; the benchmark measures how soon it returns.
TEST(WhisperDecodingTest, AStopEndsALongTranscriptionAtTheNextStepWhereverItLands) {
    const auto& model = fixtureModel();
    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    WhisperDecodingSettings settings;
    settings.language = "en";
    settings.suppressTokens = {tokenizer.endOfText()};  // every window decodes all the steps it may
    const auto clip = tone(440, 600.0);
    ComputePool two(2, "q.test");  // the stop must also reach a worker's pieces
    // The log-mel is about 120 pieces, the encoder's products next, then about 300,000 small ones
    // of a window's token steps.
    for (const std::size_t before : {std::size_t{0}, std::size_t{40}, std::size_t{400}, std::size_t{150000}}) {
        std::stop_source stop;
        std::atomic<std::size_t> pieces{0};
        std::atomic<bool> returned{false};
        two.countPieces(&pieces);
        std::optional<WhisperTranscription> result = WhisperTranscription{};
        std::jthread work([&] {
            result = WhisperDecoding::transcribe(model, tokenizer, two, clip, settings, stop.get_token());
            returned = true;
        });
        while (pieces.load() < before && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.request_stop();
        const std::size_t atStop = pieces.load();
        work.join();
        two.countPieces(nullptr);
        EXPECT_FALSE(result.has_value()) << "finished before a stop after " << before << " pieces";
        EXPECT_GE(atStop, before);
        EXPECT_LE(pieces.load() - atStop, two.threadCount()) << "after a stop after " << before << " pieces";
    }
}

TEST(WhisperTokenizerTest, SpecialTokensLanguagesAndByteLevelText) {
    std::vector<std::string> bytes;
    for (int b = 0; b < 256; ++b) bytes.emplace_back(1, static_cast<char>(b));
    const WhisperTokenizer multilingual(bytes, 51865);
    EXPECT_EQ(multilingual.languageCount(), 99);
    EXPECT_EQ(multilingual.languageToken("en"), 50259);
    EXPECT_EQ(multilingual.languageToken("su"), 50357);
    EXPECT_EQ(multilingual.languageToken("yue"), std::nullopt);  // only in the newest vocabulary
    EXPECT_EQ(multilingual.languageOf(50261), "de");
    EXPECT_EQ(multilingual.noTimestamps(), 50363);
    EXPECT_EQ(WhisperTokenizer(bytes, 51866).languageToken("yue"), 50358);
    const WhisperTokenizer english(bytes, 51864);
    EXPECT_FALSE(english.isMultilingual());
    EXPECT_EQ(english.endOfText(), 50256);
    EXPECT_EQ(english.transcribe(), 50358);

    // Bytes join across tokens; special tokens vanish; a broken sequence becomes U+FFFD.
    const std::vector<int> text{' ', 'c', 'a', 'f', 0xC3, 0xA9, 50257, 50363, 0xC3};
    EXPECT_EQ(multilingual.decode(text), " caf\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(multilingual.tokenFor(" "), 32);
}

TEST(WhisperHalfMatrixTest, HalvesRoundTripAndProductsMatchTheWidenedValues) {
    std::vector<float> every;
    for (std::uint32_t bits = 0; bits < 65536; ++bits)
        if ((bits & 0x7c00u) != 0x7c00u) every.push_back(halfToFloat(static_cast<std::uint16_t>(bits)));
    const auto halved = WhisperHalfMatrix::from(every, 1, every.size());
    for (std::size_t i = 0; i < every.size(); ++i) ASSERT_EQ(halved.at(0, i), every[i]) << i;
    const auto rounded = WhisperHalfMatrix::from({1.0f + 1.0f / 4096, 70000.0f, 1e-9f}, 1, 3);
    EXPECT_EQ(rounded.at(0, 0), 1.0f);  // to nearest even
    EXPECT_TRUE(std::isinf(rounded.at(0, 1)));
    EXPECT_EQ(rounded.at(0, 2), 0.0f);

    // A few input rows read the halves directly: rows of 16 columns four at a time (7 rows: one
    // group of four and three alone), rows of 45 in steps of 32, 8 and a tail of 5. Forty input
    // rows go through the matrix library, widened on three threads (70 rows of
    // weights: uneven slices), into a buffer reused across calls; 301 input rows in tiles (two
    // bands of 151 and 150 rows by three blocks of 200 weight rows).
    ComputePool three(3);
    std::vector<float> widened;
    struct Case {
        std::size_t count, rows, columns;
    };
    for (const auto [count, rows, columns] :
         {Case{1, 7, 16}, Case{2, 7, 16}, Case{3, 5, 45}, Case{40, 70, 11}, Case{301, 600, 20}}) {
        std::vector<float> weights(rows * columns), x(count * columns);
        for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 7) * 0.25f - 0.5f;
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 13) * 0.125f;
        const auto matrix = WhisperHalfMatrix::from(weights, rows, columns);
        for (int call = 0; call < 2; ++call) {
            std::vector<float> out(count * rows, -1.0f);
            matrix.multiplyTransposed(x.data(), count, out.data(), count < 40 ? pool() : three, &widened);
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t j = 0; j < rows; ++j) {
                    float expected = 0;
                    for (std::size_t c = 0; c < columns; ++c) expected += weights[j * columns + c] * x[i * columns + c];
                    ASSERT_FLOAT_EQ(out[i * rows + j], expected) << count << "x" << columns << ": " << i << "," << j;
                }
        }
    }
}

TEST(WhisperDecodingTest, CompressionRatio) {
    EXPECT_EQ(WhisperDecoding::compressionRatio(""), 0.0);
    EXPECT_LT(WhisperDecoding::compressionRatio("The quick brown fox jumps over the lazy dog."), 2.4);
    std::string repeated;
    for (int i = 0; i < 40; ++i) repeated += "thank you ";
    EXPECT_GT(WhisperDecoding::compressionRatio(repeated), 2.4);
}

}  // namespace whisper_WhisperInferenceTests
using namespace whisper_WhisperInferenceTests;
}  // namespace quorlane
