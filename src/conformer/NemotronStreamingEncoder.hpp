#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "conformer/ConformerBlocks.hpp"
#include "base/ComputePool.hpp"
#include "conformer/NemotronModel.hpp"

namespace quorlane {

// The cache-aware streaming encoder of a Nemotron model for one right context R (13, 6, 1 or 0:
// chunks of 1,120, 560, 160 or 80 ms). Mel frames go in as they arrive; each chunk of R + 1
// encoder frames is computed as soon as its mel frames are there: the first from mel frames
// 0 … 8R, every later one from the 9 mel frames before it and 8(R + 1) new ones (the causal
// subsampling needs that much history; its first 2 outputs are dropped). Per layer the stream
// keeps the projected keys and values of the last `leftContext` frames and the depthwise convolution's last
// kernel − 1 inputs, so every chunk attends to its own frames and the chunks within the left
// context exactly as the whole clip would under the same chunked mask. `flush` encodes what is
// left at the end of the audio.
class NemotronStreamingEncoder {
public:
    NemotronStreamingEncoder(std::shared_ptr<const NemotronModel> model, int rightContext, ComputePool& pool);

    // The right contexts the model was trained with.
    static bool isTrainedRightContext(int rightContext);

    int rightContext() const { return right_; }
    // Appends mel frames ([frame][feature]); answers the encoder frames completed ([frame][d_model]).
    std::vector<float> push(std::span<const float> mel);
    // Encodes the mel frames still waiting; answers their encoder frames.
    std::vector<float> flush();
    void reset();

    // The subsampling alone over a run of mel frames (from the start of a clip), for tests.
    std::vector<float> subsample(std::span<const float> mel, std::size_t frames);

private:
    // The chunk's encoder frames, in a buffer of the encoder's until the next chunk.
    const std::vector<float>& encodeChunk(std::size_t end);

    std::shared_ptr<const NemotronModel> model_;
    const int right_;
    ComputePool& pool_;
    const std::size_t d_;
    const std::size_t left_;
    const std::size_t maxFrames_;  // R + 1
    ConformerScratch scratch_;  // kept from chunk to chunk and from utterance to utterance
    std::vector<float> subsampled_;

    std::vector<float> mel_;       // mel frames from `melStart_` on
    std::size_t melStart_ = 0;     // index of the first frame kept in `mel_`
    std::size_t melTotal_ = 0;     // mel frames received
    std::size_t melEncoded_ = 0;   // mel frames consumed by chunks
    std::size_t emitted_ = 0;      // encoder frames given out

    std::vector<ConformerLayerCache> caches_;  // per layer; the positions are made once
    std::size_t cached_ = 0;  // valid rows at the end of the key/value caches
};

}  // namespace quorlane
