/*
 * Walks one clip's encoder frames, choosing a token and a duration at each turn. All frames are
 * projected up front and the blank primes the prediction network; after that only emitted tokens
 * step it, so a blank leaves the predictor side unchanged.
 */
#include "conformer/TdtGreedyDecoder.hpp"

#include <algorithm>

#include "conformer/ConformerHyperParameters.hpp"
#include "conformer/TransducerPredictor.hpp"

namespace quorlane {

TdtGreedyDecoder::TdtGreedyDecoder(const TransducerPredictor& predictor, const ConformerHyperParameters& hyper)
    : predictor_(predictor),
      vocab_(hyper.vocabSize),
      blank_(hyper.blankId),
      maxSymbols_(hyper.maxSymbolsPerStep),
      durations_(hyper.durations) {}

std::expected<TransducerTokens, bool> TdtGreedyDecoder::decode(const float* encoder, std::size_t frames,
                                                               ComputePool* pool, std::stop_token stop) const {
    TransducerTokens result;
    // Also keeps the division by `frames` below from being by zero.
    if (frames == 0) return result;
    auto& projected = projected_;
    predictor_.projectEncoder(encoder, frames, pool, projected, frames_);
    const std::size_t joint = projected.size() / frames;
    auto state = predictor_.initialState();
    predictor_.step(blank_, state, pool);
    auto predicted = predictor_.projectPredictor(state.output, pool);
    auto& logits = logits_;
    logits.resize(static_cast<std::size_t>(predictor_.outputs()));
    std::size_t t = 0;
    // No frame has this index, so the first token starts a fresh count.
    std::size_t symbolFrame = frames;
    int symbols = 0;
    while (t < frames) {
        if (stop.stop_requested()) return std::unexpected(true);
        predictor_.logits(projected.data() + t * joint, predicted, logits.data(), pool);
        const auto tokenEnd = logits.begin() + vocab_;
        const int token = static_cast<int>(std::max_element(logits.begin(), tokenEnd) - logits.begin());
        // The logits past the vocabulary pair one to one with `durations_`; a tie takes the
        // earlier entry.
        const auto durationIndex = static_cast<std::size_t>(std::max_element(tokenEnd, logits.end()) - tokenEnd);
        int duration = durations_[durationIndex];
        // Without a move the same frame and state would give the same blank for ever.
        if (token == blank_ && duration == 0) duration = 1;
        const std::size_t labelFrame = t;
        // A long duration may pass the last frame, which ends the loop.
        t += static_cast<std::size_t>(duration);
        if (token == blank_) continue;
        result.tokens.push_back(token);
        result.frames.push_back(static_cast<int>(labelFrame));
        predictor_.step(token, state, pool);
        predicted = predictor_.projectPredictor(state.output, pool);
        if (symbolFrame != labelFrame) {
            symbolFrame = labelFrame;
            symbols = 0;
        }
        // With a limit of 10, the tenth token at frame 5 with duration 0 moves on to frame 6; a
        // token whose duration already moved gets no extra step.
        if (++symbols >= maxSymbols_ && t == labelFrame) ++t;
    }
    return result;
}

}  // namespace quorlane
