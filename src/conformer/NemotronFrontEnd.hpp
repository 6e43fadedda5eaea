#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "conformer/NemotronModel.hpp"

namespace quorlane {

// The streaming log-mel front end of a Nemotron model: pre-emphasis, a centred symmetric Hann
// window inside each FFT frame, power spectrum, the file's mel filters and the natural log with a
// 2^-24 guard; no normalisation. A frame is given out once every sample its window reaches has
// arrived; `finish` gives out the rest of the clip's floor(samples / hop) frames with zeros past
// the end, so the frames equal those of the whole clip at once.
class NemotronFrontEnd {
public:
    explicit NemotronFrontEnd(std::shared_ptr<const NemotronModel> model);

    // Appends 16 kHz samples; answers the frames completed, [frame][feature] in one vector.
    std::vector<float> append(std::span<const float> samples);
    std::vector<float> finish();
    void reset();

private:
    std::vector<float> framesUpTo(std::size_t frameCount);
    void frame(std::size_t index, float* out);

    std::shared_ptr<const NemotronModel> model_;
    std::vector<float> window_;  // fftSize long, zero outside the centred Hann window
    std::vector<std::complex<float>> twiddles_;
    std::vector<std::size_t> reversed_;
    std::vector<float> samples_;  // pre-emphasised, from sample `first_` on
    std::size_t first_ = 0;
    std::size_t total_ = 0;
    std::size_t framesDone_ = 0;
    float previous_ = 0;
};

}  // namespace quorlane
