#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/ComputePool.hpp"
#include "conformer/NemotronFrontEnd.hpp"
#include "conformer/NemotronGreedyDecoder.hpp"
#include "conformer/NemotronModel.hpp"
#include "conformer/NemotronStreamingEncoder.hpp"

namespace quorlane {

// One live utterance through a Nemotron model: 16 kHz samples in, text out. Audio is encoded a
// chunk at a time as soon as a chunk's frames are there and decoded at once, so the text grows
// while the person speaks; `finish` encodes the rest of the audio (a last, shorter chunk) and
// answers the final text. Not safe for concurrent calls.
class NemotronStream {
public:
    NemotronStream(std::shared_ptr<const NemotronModel> model, int rightContext, unsigned threads = 0);

    // Answers whether the text changed.
    bool append(std::span<const float> samples);
    std::string finish();
    void reset();
    // Runs two chunks of silence through the stream (the first chunk of an utterance and a later
    // one, which reaches further back) and starts afresh, and makes the prediction network's
    // per-token products, so the first chunks a person speaks do not pay for the buffers, pages
    // and threads a stream first uses (about twice a steady chunk's time otherwise).
    void warmUp();
    std::string text() const { return decoder_.text(); }

    NemotronStreamingEncoder& encoder() { return encoder_; }
    NemotronFrontEnd& frontEnd() { return frontEnd_; }

private:
    std::shared_ptr<const NemotronModel> model_;
    int rightContext_;
    ComputePool pool_;
    NemotronFrontEnd frontEnd_;
    NemotronStreamingEncoder encoder_;
    NemotronGreedyDecoder decoder_;
};

}  // namespace quorlane
