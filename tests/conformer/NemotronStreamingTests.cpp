/*
 * Checks streaming transcription with Nemotron against the reference files in the fixture folder,
 * and checks that streams give equal results however they are fed or reused. Samples go through
 * the front end, which gives mel frames, then through the encoder, which gives frames of dModel
 * values; the decoder turns those into tokens. Some tests drive these stages one at a time, others
 * use the whole stream's append and finish. At the end of a clip the front end's last frames must
 * be pushed before the encoder is flushed, and a finished stream is reset before it takes another
 * clip. The tests that need the fixture's model share one loaded copy, while streams and their
 * state belong to the test that makes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "conformer/NemotronFixture.hpp"
#include "conformer/NemotronStream.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace conformer_NemotronStreamingTests {

using test::ConformerFixture;
using test::NemotronFixture;

// The file is loaded on the first call and the result kept for the whole run. A load that fails is
// reported once and leaves a null pointer, which is why tests assert model() before they build a
// stream on it.
std::shared_ptr<const NemotronModel> model() {
    static const auto loaded = [] {
        auto m = NemotronModel::load(NemotronFixture::model());
        EXPECT_TRUE(m) << (m ? "" : m.error().detail);
        return m ? *m : nullptr;
    }();
    return loaded;
}

std::vector<float> audio() { return ConformerFixture::floats(NemotronFixture::folder() / "audio.f32"); }

// The largest difference relative to the largest reference value.
double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
    // Infinity fails any upper bound, so a wrong frame count or an empty reference file can't pass
    // as a small error.
    if (got.size() != want.size() || want.empty()) return INFINITY;
    double worst = 0, scale = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(got[i] - want[i])));
        scale = std::max(scale, static_cast<double>(std::fabs(want[i])));
    }
    // One scale serves the whole array, so values near zero don't inflate the result: {1, 2.1}
    // against {1, 2} gives 0.1 / 2 = 0.05.
    return worst / scale;
}

void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Feeds the clip in pieces of `piece` samples, stage by stage; answers the mel and encoder frames.
std::pair<std::vector<float>, std::vector<float>> streamStages(NemotronStream& stream, std::size_t piece) {
    const auto samples = audio();
    std::vector<float> mel, encoded;
    // The clip's 36,800 samples in pieces of 777 make 47 full pieces and a last one of 281, which
    // the min keeps inside the span.
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const auto frames = stream.frontEnd().append(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
        append(mel, frames);
        append(encoded, stream.encoder().push(frames));
    }
    // Finishing the front end can release frames that were still waiting for samples. They have to
    // reach the encoder before its flush, which encodes what is left.
    const auto rest = stream.frontEnd().finish();
    append(mel, rest);
    append(encoded, stream.encoder().push(rest));
    append(encoded, stream.encoder().flush());
    return {mel, encoded};
}

// Goes through the stream's own append and finish rather than its stages. A piece larger than the
// clip feeds it in a single call, and the caller resets the stream before using it again.
std::string streamText(NemotronStream& stream, std::size_t piece) {
    const auto samples = audio();
    for (std::size_t at = 0; at < samples.size(); at += piece)
        stream.append(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
    return stream.finish();
}

TEST(NemotronStreaming, EveryChunkSizeAgreesStageByStageWithTheReferenceAndWithTheWholeClip) {
    ASSERT_TRUE(model());
    const auto folder = NemotronFixture::folder();
    const auto referenceMel = ConformerFixture::floats(folder / "mel.f32");
    {
        // Subsampling is fed the reference's mel frames, 128 values each, so an error in the front
        // end can't show up here.
        NemotronStream stream(model(), 13, 2);
        const auto mel = ConformerFixture::floats(folder / "mel.f32");
        EXPECT_LT(relativeError(stream.encoder().subsample(mel, mel.size() / 128), ConformerFixture::floats(folder / "subsampled.f32")), 0.02);
    }
    for (const int right : {13, 6, 1, 0}) {
        SCOPED_TRACE("right context " + std::to_string(right));
        NemotronStream stream(model(), right, 2);
        const auto [mel, encoded] = streamStages(stream, 777);
        EXPECT_LT(relativeError(mel, referenceMel), 1e-4);
        // The reference's whole clip under the same chunked mask (it checks its own stream equals it).
        EXPECT_LT(relativeError(encoded, ConformerFixture::floats(folder / ("encoder-" + std::to_string(right) + ".f32"))), 0.05);
    }
}

TEST(NemotronStreaming, TokensAgreeWithTheReferenceWhereverItsDecisionWasClear) {
    ASSERT_TRUE(model());
    const auto folder = NemotronFixture::folder();
    for (const int right : {13, 1}) {
        SCOPED_TRACE("right context " + std::to_string(right));
        const auto reference = ConformerFixture::integers(folder / ("tokens-" + std::to_string(right) + ".txt"));
        // The file's first number says how many leading tokens are compared; later ones may differ
        // without failing the test.
        const auto clear = static_cast<std::size_t>(ConformerFixture::integers(folder / ("clear-" + std::to_string(right) + ".txt")).at(0));
        ASSERT_GE(clear, 5u) << "the fixture's model decides too few tokens clearly to compare";
        // The decoder alone, fed the reference's encoder frames in uneven slices: its state carries over.
        ComputePool pool(2);
        NemotronGreedyDecoder decoder(model(), pool);
        const auto frames = ConformerFixture::floats(folder / ("encoder-" + std::to_string(right) + ".f32"));
        const std::size_t width = static_cast<std::size_t>(model()->hyper().dModel);
        // Slices run 1, 2, 3, 4, 1 and so on, starting at frames 0, 1, 3, 6, 10. The step adds the
        // old slice to the position before the next size is worked out, so no frame is skipped or
        // fed twice.
        for (std::size_t at = 0, slice = 1; at < frames.size() / width; at += slice, slice = slice % 4 + 1)
            decoder.decode(std::span(frames).subspan(at * width, std::min(slice, frames.size() / width - at) * width));
        // Guards the iterator arithmetic below, which would run past the end if the decoder gave
        // fewer tokens.
        ASSERT_GE(decoder.tokens().size(), clear);
        EXPECT_EQ(std::vector<int>(decoder.tokens().begin(), decoder.tokens().begin() + static_cast<std::ptrdiff_t>(clear)),
                  std::vector<int>(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(clear)));
    }
}

TEST(NemotronStreaming, HowTheAudioIsSlicedChangesNothingAndResetStartsAfresh) {
    ASSERT_TRUE(model());
    NemotronStream stream(model(), 1, 2);
    const auto whole = streamText(stream, 1 << 30);
    // Without this, a stream that never gave any text would pass the comparisons that follow.
    EXPECT_FALSE(whole.empty());
    stream.reset();
    EXPECT_EQ(stream.text(), "");
    EXPECT_EQ(streamText(stream, 100), whole);
    stream.reset();
    EXPECT_EQ(streamText(stream, 16000), whole);
    // The warm-up pass leaves nothing of its silence behind.
    NemotronStream warmed(model(), 1, 2);
    warmed.warmUp();
    EXPECT_EQ(warmed.text(), "");
    EXPECT_EQ(streamText(warmed, 100), whole);
}

// Feeds `samples` in pieces of 777 through the stream's stages; answers the encoder frames and
// the text the whole stream gives for them afterwards.
std::pair<std::vector<float>, std::string> utterance(NemotronStream& stream, const std::vector<float>& samples) {
    // The same stream runs the samples twice: first stage by stage for the encoder frames, then
    // through append and finish for the text. The reset between them clears the ended first pass,
    // and the last one leaves the stream ready for the caller's next utterance.
    std::vector<float> encoded;
    for (std::size_t at = 0; at < samples.size(); at += 777)
        append(encoded, stream.encoder().push(
                            stream.frontEnd().append(std::span(samples).subspan(at, std::min<std::size_t>(777, samples.size() - at)))));
    append(encoded, stream.encoder().push(stream.frontEnd().finish()));
    append(encoded, stream.encoder().flush());
    stream.reset();
    for (std::size_t at = 0; at < samples.size(); at += 777)
        stream.append(std::span(samples).subspan(at, std::min<std::size_t>(777, samples.size() - at)));
    auto text = stream.finish();
    stream.reset();
    return {encoded, text};
}

TEST(NemotronStreaming, UtterancesOfOtherLengthsOnOneWarmedStreamGiveWhatAFreshStreamGives) {
    ASSERT_TRUE(model());
    const auto clip = audio();
    std::vector<float> twice = clip;
    append(twice, clip);
    // 11,200 samples are 0.7 s at 16 kHz, less than the first chunk at right context 13, so there
    // the encoder frames come from the flush.
    const std::vector<float> prefix(clip.begin(), clip.begin() + 11200);
    for (const int right : {13, 1}) {
        SCOPED_TRACE("right context " + std::to_string(right));
        NemotronStream kept(model(), right, 2);
        kept.warmUp();
        // Longer, shorter, then the clip the reference computed: nothing of one utterance's
        // buffers shows in the next.
        const std::vector<float>* const utterances[] = {&twice, &prefix, &clip};
        for (const auto* samples : utterances) {
            // The fresh stream is not warmed up. Both run the same code on the same pieces, so the
            // results are compared for equality, not within a tolerance.
            NemotronStream fresh(model(), right, 2);
            const auto [encoded, text] = utterance(kept, *samples);
            const auto [freshEncoded, freshText] = utterance(fresh, *samples);
            EXPECT_EQ(encoded, freshEncoded) << samples->size();
            EXPECT_EQ(text, freshText) << samples->size();
            // Compares addresses, not contents: only the unchanged clip has reference encoder
            // frames.
            if (samples == &clip) {
                EXPECT_LT(relativeError(encoded, ConformerFixture::floats(NemotronFixture::folder() /
                                                                          ("encoder-" + std::to_string(right) + ".f32"))),
                          0.05);
            }
        }
    }
}

TEST(NemotronStreaming, TheTokenProductsMadeUpFrontEqualThoseMadeOneByOne) {
    ASSERT_TRUE(model());
    const auto& hyper = model()->hyper();
    const TransducerPredictor oneByOne(model()->weights().transducer(), hyper);
    const TransducerPredictor upFront(model()->weights().transducer(), hyper);
    ComputePool pool(2);
    upFront.keepTokenGates(&pool);
    auto a = oneByOne.initialState();
    auto b = upFront.initialState();
    // Each predictor carries its own state from token to token, so a difference at one step would
    // also feed the next. Tokens 3 and 7 come back after others, which steps them from a different
    // state.
    for (const int token : {3, 7, 3, hyper.blankId, 0, hyper.vocabSize - 2, 7}) {
        oneByOne.step(token, a, &pool);
        upFront.step(token, b, &pool);
        EXPECT_EQ(a.output, b.output) << token;
        EXPECT_EQ(a.cell, b.cell) << token;
    }
}

TEST(NemotronStreaming, TheTextGrowsChunkByChunkAndTheFlushEncodesTheTail) {
    ASSERT_TRUE(model());
    const auto samples = audio();
    NemotronStream stream(model(), 13, 2);
    // 1,120 ms chunks: nothing before the first chunk's 105 mel frames (1.05 s + the window's reach).
    std::vector<std::size_t> framesAfter;
    std::size_t frames = 0;
    // Steps of 1,600 samples are 0.1 s, so entry i holds the running total after (i + 1) / 10
    // seconds; the clip fills 23 entries.
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const auto mel = stream.frontEnd().append(std::span(samples).subspan(at, std::min<std::size_t>(1600, samples.size() - at)));
        frames += stream.encoder().push(mel).size() / static_cast<std::size_t>(model()->hyper().dModel);
        framesAfter.push_back(frames);
    }
    EXPECT_EQ(framesAfter[9], 0u);   // 1.0 s
    // Each of three halvings gives n / 2 + 1 frames, rounded down: 105 -> 53 -> 27 -> 14.
    EXPECT_EQ(framesAfter[11], 14u);  // 1.2 s: the first chunk
    frames += stream.encoder().push(stream.frontEnd().finish()).size() / static_cast<std::size_t>(model()->hyper().dModel);
    frames += stream.encoder().flush().size() / static_cast<std::size_t>(model()->hyper().dModel);
    // 230 mel frames give 30 encoder frames (230 -> 116 -> 59 -> 30), as for the whole clip.
    EXPECT_EQ(frames, 30u);
    EXPECT_EQ(frames, ConformerFixture::floats(NemotronFixture::folder() / "encoder-13.f32").size() /
                          static_cast<std::size_t>(model()->hyper().dModel));
}

TEST(NemotronStreaming, ClipsShorterThanAChunkOrAHopStillFinish) {
    ASSERT_TRUE(model());
    const auto samples = audio();
    NemotronStream stream(model(), 13, 2);
    EXPECT_EQ(stream.finish(), "");  // nothing at all
    stream.reset();
    stream.append(std::span(samples).first(100));  // less than one hop: no frame
    EXPECT_EQ(stream.finish(), "");
    stream.reset();
    // 4,800 samples are 0.3 s, too few for the first chunk, so the push gives nothing yet.
    const auto mel = stream.frontEnd().append(std::span(samples).first(4800));
    EXPECT_TRUE(stream.encoder().push(mel).empty());
    // Needs its own statement: the operands of + have no fixed order of evaluation, and this push
    // must come before the flush.
    const auto tail = stream.encoder().push(stream.frontEnd().finish());
    // 30 mel frames, shorter than the first chunk: encoded by the flush alone (30 -> 16 -> 9 -> 5).
    EXPECT_EQ((tail.size() + stream.encoder().flush().size()) / static_cast<std::size_t>(model()->hyper().dModel), 5u);
}

TEST(NemotronStreaming, FilesThatAreNotANemotronStreamingModelAreRefused) {
    test::TempDir dir;
    const auto scripts = std::filesystem::path(QUORLANE_CONFORMER_SCRIPTS);
    const auto python = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " '" + (scripts / "make_model.py").string() + "' ";
    struct Case {
        std::string name;
        std::string arguments;
        std::string error;
    };
    // The first case is a model of another kind, named by its head type; the others have a NaN
    // planted in one weight. The error is a part of the message to look for, not the whole of it.
    const std::vector<Case> cases{
        {"parakeet.gguf", "parakeet", "asr.head_type is \"tdt\""},
        {"nan.gguf", "nemotron --nan encoder.layers.1.self_attn.linear_pos.weight", "not finite"},
        {"nan-norm.gguf", "nemotron --nan encoder.layers.0.norm_out.weight", "not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / c.name;
        // Stops here if the script fails, so a file that was never written isn't counted as a
        // refused model.
        ASSERT_EQ(std::system((python + "'" + file.string() + "' " + c.arguments).c_str()), 0);
        const auto loaded = NemotronModel::load(file);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().detail.find(c.error), std::string::npos) << loaded.error().detail;
        EXPECT_EQ(loaded.error().kind, ModelFileError::Kind::format);
    }
    // A file cut short is the shared reader's to refuse.
    const auto whole = ConformerFixture::text(NemotronFixture::model());
    // The temporary stream is closed at the end of this statement, so the half file is fully
    // written before the load reads it.
    std::ofstream(dir.path() / "short.gguf", std::ios::binary) << whole.substr(0, whole.size() / 2);
    EXPECT_FALSE(NemotronModel::load(dir.path() / "short.gguf"));
}

TEST(NemotronStreaming, DetokenisationJoinsPiecesAndSkipsControlPieces) {
    const std::vector<std::string> vocabulary{"<unk>", "\xE2\x96\x81hel", "lo", "\xE2\x96\x81world", "<|endoftext|>",
                                              "<0x21>", ",", "\xE2\x96\x81", "\xE2\x96\x81se"};
    struct Case {
        std::vector<int> tokens;
        std::string text;
    };
    // The mark that opens a word becomes a space, and all leading spaces are dropped while inner
    // ones stay: 7, 7, 0, 8, 7, 3 loses three in front of "se" but keeps two before "world". Piece
    // 5 is a byte written in hex, 0x21, which is "!". Ids outside the vocabulary, such as 99 and
    // -1, add nothing.
    for (const auto& c : std::vector<Case>{{{1, 2, 6, 3, 5}, "hello, world!"},
                                           {{0, 4, 3}, "world"},
                                           {{}, ""},
                                           {{7, 8}, "se"},
                                           {{7, 7, 0, 8, 7, 3}, "se  world"},
                                           {{2, 99, -1}, "lo"}}) {
        EXPECT_EQ(ConformerVocabulary(vocabulary).text(c.tokens), c.text);
    }
}

}  // namespace conformer_NemotronStreamingTests
}  // namespace quorlane
