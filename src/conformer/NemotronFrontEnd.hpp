#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "conformer/ConformerMel.hpp"
#include "conformer/NemotronModel.hpp"

namespace quorlane {

// The streaming log-mel front end of a Nemotron model (no normalisation). A frame is given out
// once every sample its window reaches has arrived; `finish` gives out the rest of the clip's
// floor(samples / hop) frames with zeros past the end, so the frames equal those of the whole
// clip at once. Only the samples later windows reach are kept.
class NemotronFrontEnd {
public:
    explicit NemotronFrontEnd(std::shared_ptr<const NemotronModel> model);

    // Appends 16 kHz samples; answers the frames completed, [frame][feature] in one vector.
    std::vector<float> append(std::span<const float> samples);
    std::vector<float> finish();
    void reset();

private:
    std::vector<float> framesUpTo(std::size_t frameCount);

    std::shared_ptr<const NemotronModel> model_;
    ConformerMel mel_;
    std::vector<float> samples_;  // raw, from sample `first_` on
    std::size_t first_ = 0;
    std::size_t total_ = 0;
    std::size_t framesDone_ = 0;
};

}  // namespace quorlane
