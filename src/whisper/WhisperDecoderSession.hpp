#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include "base/ComputePool.hpp"
#include "whisper/WhisperHalfMatrix.hpp"
#include "whisper/WhisperModel.hpp"

namespace quorlane {

// The text decoder over one window's audio features: the cross-attention keys and values are
// computed once, the self-attention keys and values of every fed position are cached, so each
// new token costs one position's work. One session serves window after window, its memory kept.
class WhisperDecoderSession {
public:
    // A session that must listen to a window before it is fed.
    WhisperDecoderSession(const WhisperModel& model, ComputePool& pool);
    WhisperDecoderSession(const WhisperModel& model, std::span<const float> audioFeatures, ComputePool& pool,
                          std::stop_token stop = {});

    // Takes a window's audio features and forgets every fed position. A stop request ends the
    // cross-attention work early; the session must not be fed until it listens again.
    void listen(std::span<const float> audioFeatures, std::stop_token stop = {});

    // Feeds tokens at the next positions and answers their logits, [tokens][vocabularySize],
    // valid until the next feed. The caller keeps the total within the model's text context.
    std::span<const float> feed(std::span<const int> tokens);
    std::size_t length() const { return length_; }
    // Forgets every position from `length` on (a new decoding of the same window).
    void truncate(std::size_t length) { length_ = std::min(length, length_); }
    // Called at the start of every feed (tests count the decoder's steps with it).
    void observeFeeds(std::function<void()> onFeed) { onFeed_ = std::move(onFeed); }

private:
    const WhisperModel& model_;
    ComputePool& pool_;
    std::size_t audioRows_ = 0;
    std::size_t length_ = 0;
    // Per block and head, in half precision: keys [audioRows][headSize], values transposed
    // [headSize][audioRows]. Every token reads them all, so their size is its time.
    std::vector<std::vector<WhisperHalfMatrix>> crossKeys_, crossValues_;
    // Per block, [textContext][state]: left unset, as every position is written before it is read
    // (zero-filling the whole context would cost more than a short utterance's steps).
    using Cache = std::vector<float, WhisperUninitialisedAllocator<float>>;
    std::vector<Cache> selfKeys_, selfValues_;
    // A feed's working rows, kept from one feed to the next.
    std::vector<float> x_, normed_, q_, mixed_, projected_, hidden_;
    std::vector<float> scratch_, logits_;
    // The cross-attention keys and values of a whole window in single precision, before halving.
    std::vector<float> audioKeys_, audioValues_, slice_, widened_;
    std::function<void()> onFeed_;
};

}  // namespace quorlane
