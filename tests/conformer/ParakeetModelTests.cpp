#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stop_token>
#include <string_view>

#include "conformer/ConformerBlocks.hpp"
#include "conformer/ConformerKernels.hpp"
#include "conformer/ParakeetModel.hpp"
#include "conformer/ConformerFixture.hpp"

namespace quorlane {
namespace conformer_ParakeetModelTests {

using test::ConformerFixture;

// Largest absolute difference over the largest reference magnitude.
double relativeError(const std::vector<float>& actual, const std::vector<float>& expected) {
    double worst = 0, scale = 1e-6;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(actual[i] - expected[i])));
        scale = std::max(scale, static_cast<double>(std::fabs(expected[i])));
    }
    return worst / scale;
}

struct ReferenceCase {
    const char* name;
    const char* arguments;
    double seconds;
};

// The default random model on 2.37 s; a table that is shorter than the clip, so positions past
// it come from the formula; a single layer with more heads on a clip of one hop and a bit.
const ReferenceCase referenceCases[] = {
    {"parakeet", "parakeet --seed 1", 2.37},
    {"parakeet-short-table", "parakeet --seed 2 --pos-max 20", 3.1},
    {"parakeet-heads", "parakeet --seed 4 --layers 1 --heads 4 --width 128 --ff 256", 0.0131},
};

class ParakeetReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ParakeetReference, EveryStageAgreesWithTheNumpyReference) {
    const auto folder = ConformerFixture::make(GetParam().name, GetParam().arguments, GetParam().seconds);
    auto model = ParakeetModel::load(folder / "model.gguf", 2);
    ASSERT_TRUE(model) << model.error().detail;
    const auto audio = ConformerFixture::floats(folder / "audio.f32");

    const auto mel = (*model)->mel(audio);
    const auto expectedMel = ConformerFixture::floats(folder / "mel.f32");
    ASSERT_EQ(mel.size(), expectedMel.size());
    EXPECT_LT(relativeError(mel, expectedMel), 1e-4);

    // From here on each stage starts from the reference's input, so errors do not compound.
    const auto subsampled = (*model)->subsample(expectedMel);
    const auto expectedSubsampled = ConformerFixture::floats(folder / "subsampled.f32");
    ASSERT_EQ(subsampled.size(), expectedSubsampled.size());
    EXPECT_LT(relativeError(subsampled, expectedSubsampled), 2e-2);

    const auto encoded = (*model)->encode(expectedMel, {});
    ASSERT_TRUE(encoded);
    const auto expectedEncoder = ConformerFixture::floats(folder / "encoder.f32");
    ASSERT_EQ(encoded->size(), expectedEncoder.size());
    EXPECT_LT(relativeError(*encoded, expectedEncoder), 5e-2);

    // Joint logits of every frame against the start state, from the reference's encoder output.
    const auto& predictor = (*model)->predictor();
    const auto& hyper = (*model)->weights().hyper();
    const auto frames = expectedEncoder.size() / static_cast<std::size_t>(hyper.dModel);
    const auto projected = predictor.projectEncoder(expectedEncoder.data(), frames, nullptr);
    auto state = predictor.initialState();
    predictor.step(hyper.blankId, state, nullptr);
    const auto g = predictor.projectPredictor(state.output, nullptr);
    std::vector<float> logits(frames * static_cast<std::size_t>(predictor.outputs()));
    for (std::size_t t = 0; t < frames; ++t)
        predictor.logits(projected.data() + t * static_cast<std::size_t>(hyper.jointDim), g,
                         logits.data() + t * static_cast<std::size_t>(predictor.outputs()), nullptr);
    EXPECT_LT(relativeError(logits, ConformerFixture::floats(folder / "joint.f32")), 3e-2);

    // With the inputs of the int8 products rounded as the runtime rounds them, the encoder agrees
    // closely and greedy TDT makes the same decisions even on a random model's near ties.
    const auto rounded = ConformerFixture::floats(folder / "encoder-rounded.f32");
    EXPECT_LT(relativeError(*encoded, rounded), 5e-3);
    const auto tokens = (*model)->decode(rounded, {});
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->tokens, ConformerFixture::integers(folder / "tokens.txt"));
    EXPECT_EQ(tokens->frames, ConformerFixture::integers(folder / "frames.txt"));

    // The file's pieces spell the reference's tokens as the reference spells them.
    const ConformerVocabulary vocabulary(hyper.vocabulary);
    EXPECT_EQ(vocabulary.text(tokens->tokens), ConformerFixture::text(folder / "text.txt"));

    // And the whole way from samples: the tokens of its own encoder output, spelled.
    const auto transcript = (*model)->transcribe(audio, {});
    ASSERT_TRUE(transcript);
    const auto own = (*model)->decode(*(*model)->encode(mel, {}), {});
    ASSERT_TRUE(own);
    EXPECT_EQ(transcript->tokens, own->tokens);
    EXPECT_EQ(transcript->text, vocabulary.text(own->tokens));
}

std::string referenceCaseName(const testing::TestParamInfo<ReferenceCase>& param) {
    std::string name = param.param.name;
    std::ranges::replace(name, '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Models, ParakeetReference, testing::ValuesIn(referenceCases), referenceCaseName);

TEST(ParakeetModel, EveryKernelLevelEncodesTheSame) {
    const auto folder = ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37);
    auto model = ParakeetModel::load(folder / "model.gguf", 3);
    ASSERT_TRUE(model) << model.error().detail;
    const auto mel = ConformerFixture::floats(folder / "mel.f32");
    const std::string best = ConformerKernels::active().name;
    ASSERT_TRUE(ConformerKernels::select("portable"));
    const auto portable = (*model)->encode(mel, {});
    ASSERT_TRUE(portable);
    std::optional<std::vector<float>> vector;
    for (const auto* level : ConformerKernels::supported()) {
        if (std::string_view(level->name) == "portable") continue;
        ASSERT_TRUE(ConformerKernels::select(level->name));
        const auto encoded = (*model)->encode(mel, {});
        ASSERT_TRUE(encoded) << level->name;
        // The vector levels share one order of float sums, so they agree to the last bits.
        if (vector) EXPECT_LT(relativeError(*encoded, *vector), 1e-6) << level->name;
        else vector = *encoded;
        // The portable sums run in another order, which now and then moves an activation across
        // an int8 rounding step (one such step moves this fixture's output by about 0.3 %).
        EXPECT_LT(relativeError(*encoded, *portable), 2e-2) << level->name;
    }
    ConformerKernels::select(best);
}

TEST(ParakeetModel, ShortClipsGiveEmptyTextAndAStopCancels) {
    const auto folder = ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37);
    auto model = ParakeetModel::load(folder / "model.gguf", 2);
    ASSERT_TRUE(model) << model.error().detail;
    for (const std::size_t samples : {0, 1, 159}) {
        const std::vector<float> silence(samples, 0.0f);
        const auto transcript = (*model)->transcribe(silence, {});
        ASSERT_TRUE(transcript) << samples;
        EXPECT_EQ(transcript->text, "") << samples;
    }
    std::stop_source stop;
    stop.request_stop();
    const auto audio = ConformerFixture::floats(folder / "audio.f32");
    const auto cancelled = (*model)->transcribe(audio, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), ParakeetFailure::cancelled);
}

// One model whose buffers are kept (made for 30 s by the warm-up, let go after a longer clip)
// transcribes clips of other lengths one after another exactly as a fresh model does each, and
// still agrees with the reference afterwards: nothing of one clip's buffers shows in the next.
TEST(ParakeetModel, ClipsOfOtherLengthsOnOneModelGiveWhatAFreshModelGives) {
    const auto folder = ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37);
    auto kept = ParakeetModel::load(folder / "model.gguf", 2);
    ASSERT_TRUE(kept) << kept.error().detail;
    (*kept)->warmUp();
    const auto audio = ConformerFixture::floats(folder / "audio.f32");
    std::vector<float> twice = audio;
    twice.insert(twice.end(), audio.begin(), audio.end());
    const std::vector<float> prefix(audio.begin(), audio.begin() + 17600);
    std::vector<float> longer;  // past the 30 s whose buffers are kept
    while (longer.size() < 31 * 16000) longer.insert(longer.end(), audio.begin(), audio.end());
    const std::vector<float>* const clips[] = {&twice, &prefix, &longer, &audio, &prefix};
    for (const auto* clip : clips) {
        auto fresh = ParakeetModel::load(folder / "model.gguf", 2);
        ASSERT_TRUE(fresh) << fresh.error().detail;
        const auto expected = (*fresh)->transcribe(*clip, {});
        const auto transcript = (*kept)->transcribe(*clip, {});
        ASSERT_TRUE(expected && transcript) << clip->size();
        EXPECT_FALSE(transcript->tokens.empty()) << clip->size();
        EXPECT_EQ(transcript->tokens, expected->tokens) << clip->size();
        EXPECT_EQ(transcript->frames, expected->frames) << clip->size();
        EXPECT_EQ(transcript->text, expected->text) << clip->size();
        const auto mel = (*kept)->mel(*clip);
        EXPECT_EQ(*(*kept)->encode(mel, {}), *(*fresh)->encode(mel, {})) << clip->size();
    }
    const auto expectedMel = ConformerFixture::floats(folder / "mel.f32");
    const auto encoded = (*kept)->encode(expectedMel, {});
    ASSERT_TRUE(encoded);
    EXPECT_LT(relativeError(*encoded, ConformerFixture::floats(folder / "encoder.f32")), 5e-2);
    EXPECT_LT(relativeError(*encoded, ConformerFixture::floats(folder / "encoder-rounded.f32")), 5e-3);
    const auto tokens = (*kept)->decode(ConformerFixture::floats(folder / "encoder-rounded.f32"), {});
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->tokens, ConformerFixture::integers(folder / "tokens.txt"));
}

// The keys a query attends under each kind of window (the models' references cover the
// unlimited and the chunked ones end to end, not a band with limits).
TEST(ConformerAttentionWindow, AQuerySeesTheKeysWithinItsLimits) {
    const auto band = [](int left, int right) {
        ConformerAttentionWindow w;
        w.leftLimit = left;
        w.rightLimit = right;
        return w;
    };
    const auto chunks = [](int frames, int left, int offset, int firstValid) {
        ConformerAttentionWindow w;
        w.chunkFrames = frames;
        w.leftChunks = left;
        w.queryOffset = offset;
        w.firstValidKey = firstValid;
        return w;
    };
    struct Case {
        ConformerAttentionWindow window;
        int query, keys;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        {band(-1, -1), 3, 10, {0, 10}},
        {band(2, 1), 5, 10, {3, 7}},
        {band(2, -1), 1, 10, {0, 10}},
        {band(0, 0), 9, 10, {9, 10}},
        {chunks(4, 1, 8, 0), 1, 10, {4, 10}},  // chunk 2 and the one before it
        {chunks(4, 0, 0, 0), 5, 12, {4, 8}},
        {chunks(4, 1, 8, 6), 1, 10, {6, 10}},  // an unfilled cache before key 6
        {chunks(14, 5, 70, 0), 13, 84, {0, 84}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.window.keyRange(c.query, c.keys), c.expected) << c.query << " " << c.keys;
}

}  // namespace conformer_ParakeetModelTests
}  // namespace quorlane
