#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "base/ComputePool.hpp"
#include "whisper/WhisperModel.hpp"

namespace quorlane {

// The audio encoder: two convolutions with GELU (the second halves the frames), the positional
// embedding, the pre-norm attention blocks and the final norm.
namespace WhisperEncoder {

// The encoder's working memory (about 60 MB at the base dimensions), kept by whoever encodes
// window after window so that it is allocated, and its pages touched, once.
struct Buffers {
    std::vector<float> columns, first, x, normed, q, k, v, mixed, projected, hidden, scratch, widened;
};

// The audio features [audioContext][audioState] of one 30 s mel window ([melCount][3000]); none
// when a stop was requested. The stop is checked after every matrix product, so it ends the work
// within one of them; `onStep` is called at each of those points, before the check. Without
// `buffers` the working memory is the call's own.
std::optional<std::vector<float>> encode(const WhisperModel& model, std::span<const float> melWindow,
                                         ComputePool& pool, std::stop_token stop = {},
                                         const std::function<void()>& onStep = {}, Buffers* buffers = nullptr);

}  // namespace WhisperEncoder

}  // namespace quorlane
