/*
 * Turns arriving samples into log-mel frames while holding only a short tail of the audio.
 * `append` works out how many frames are complete and `finish` takes all that the sample count
 * allows; both pass that total to `framesUpTo`, which computes the new frames and trims the
 * buffer. `first_` ties the buffer to positions in the whole clip.
 */
#include "conformer/NemotronFrontEnd.hpp"

#include <algorithm>

namespace quorlane {

NemotronFrontEnd::NemotronFrontEnd(std::shared_ptr<const NemotronModel> model)
    : model_(std::move(model)), mel_(model_->hyper(), model_->weights().melFilters()) {}

void NemotronFrontEnd::reset() {
    samples_.clear();
    first_ = total_ = framesDone_ = 0;
}

std::vector<float> NemotronFrontEnd::framesUpTo(std::size_t frameCount) {
    // Counts are totals since `reset`, so a repeated `finish` gives nothing and the subtraction
    // below cannot wrap.
    if (frameCount <= framesDone_) return {};
    auto out = mel_.logMel(samples_, static_cast<int>(framesDone_), static_cast<int>(frameCount - framesDone_),
                           static_cast<long>(first_));
    framesDone_ = frameCount;
    // The next window starts fft/2 before its centre, and pre-emphasis needs one sample more.
    const auto& h = model_->hyper();
    // Signed, as early values are negative and then drop nothing. With 6 frames done, hop 160 and
    // nFFT 512, samples from 448 on stay.
    const auto keepFrom = static_cast<std::ptrdiff_t>(framesDone_ * static_cast<std::size_t>(h.hop)) - h.nFFT;
    if (keepFrom > static_cast<std::ptrdiff_t>(first_)) {
        const auto drop = std::min(samples_.size(), static_cast<std::size_t>(keepFrom) - first_);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
        first_ += drop;
    }
    return out;
}

std::vector<float> NemotronFrontEnd::append(std::span<const float> samples) {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    total_ += samples.size();
    const auto& h = model_->hyper();
    // Frame t is complete once the last sample of its window (centred in the FFT frame) has arrived.
    const std::ptrdiff_t reach = (h.nFFT - h.windowLength) / 2 + h.windowLength - h.nFFT / 2;
    const std::ptrdiff_t past = static_cast<std::ptrdiff_t>(total_) - reach;
    std::size_t complete = past < 0 ? 0 : static_cast<std::size_t>(past / h.hop + 1);
    // Matters when `reach` is below the hop, where the division could count one frame more than
    // floor(total / hop).
    complete = std::min(complete, total_ / static_cast<std::size_t>(h.hop));
    return framesUpTo(complete);
}

std::vector<float> NemotronFrontEnd::finish() { return framesUpTo(total_ / static_cast<std::size_t>(model_->hyper().hop)); }

}  // namespace quorlane
