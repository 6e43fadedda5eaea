#include "conformer/NemotronFrontEnd.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorlane {

NemotronFrontEnd::NemotronFrontEnd(std::shared_ptr<const NemotronModel> model) : model_(std::move(model)) {
    const auto& h = model_->hyper;
    const auto n = static_cast<std::size_t>(h.fftSize);
    window_.assign(n, 0.0f);
    const std::size_t left = (n - static_cast<std::size_t>(h.window)) / 2;
    for (int i = 0; i < h.window; ++i)
        window_[left + static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (h.window - 1)));
    twiddles_.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        twiddles_[k] = std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n)));
    reversed_.resize(n);
    const int bits = std::countr_zero(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
        reversed_[i] = r;
    }
}

void NemotronFrontEnd::reset() {
    samples_.clear();
    first_ = total_ = framesDone_ = 0;
    previous_ = 0;
}

// Frame t's window starts at sample t * hop + left - fft/2 (negative before the clip).
void NemotronFrontEnd::frame(std::size_t index, float* out) {
    const auto& h = model_->hyper;
    const auto n = static_cast<std::size_t>(h.fftSize);
    const auto start = static_cast<std::ptrdiff_t>(index * static_cast<std::size_t>(h.hop)) - static_cast<std::ptrdiff_t>(n / 2);
    std::vector<std::complex<float>> data(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(i);
        float value = 0;
        if (window_[i] != 0 && at >= static_cast<std::ptrdiff_t>(first_) && at < static_cast<std::ptrdiff_t>(total_))
            value = samples_[static_cast<std::size_t>(at) - first_];
        data[reversed_[i]] = value * window_[i];
    }
    for (std::size_t size = 2; size <= n; size *= 2) {
        const std::size_t step = n / size;
        for (std::size_t base = 0; base < n; base += size)
            for (std::size_t k = 0; k < size / 2; ++k) {
                const auto t = twiddles_[k * step] * data[base + k + size / 2];
                data[base + k + size / 2] = data[base + k] - t;
                data[base + k] += t;
            }
    }
    const std::size_t bins = n / 2 + 1;
    std::vector<float> power(bins);
    for (std::size_t k = 0; k < bins; ++k) power[k] = std::norm(data[k]);
    const auto& filters = model_->melFilters;
    for (int m = 0; m < h.features; ++m) {
        double sum = 0;
        const float* row = filters.data() + static_cast<std::size_t>(m) * bins;
        for (std::size_t k = 0; k < bins; ++k) sum += static_cast<double>(row[k]) * power[k];
        out[m] = static_cast<float>(std::log(sum + 0x1p-24));
    }
}

std::vector<float> NemotronFrontEnd::framesUpTo(std::size_t frameCount) {
    const auto features = static_cast<std::size_t>(model_->hyper.features);
    std::vector<float> out;
    if (frameCount <= framesDone_) return out;
    out.resize((frameCount - framesDone_) * features);
    for (std::size_t t = framesDone_; t < frameCount; ++t) frame(t, out.data() + (t - framesDone_) * features);
    framesDone_ = frameCount;
    // Keep only what later windows reach.
    const auto& h = model_->hyper;
    const std::ptrdiff_t keepFrom = static_cast<std::ptrdiff_t>(framesDone_ * static_cast<std::size_t>(h.hop)) - h.fftSize;
    if (keepFrom > static_cast<std::ptrdiff_t>(first_)) {
        const auto drop = std::min(samples_.size(), static_cast<std::size_t>(keepFrom) - first_);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
        first_ += drop;
    }
    return out;
}

std::vector<float> NemotronFrontEnd::append(std::span<const float> samples) {
    const float alpha = model_->hyper.preemphasis;
    for (float x : samples) {
        samples_.push_back(total_ == 0 || alpha == 0 ? x : x - alpha * previous_);
        previous_ = x;
        ++total_;
    }
    const auto& h = model_->hyper;
    // Frame t is complete once sample t * hop + reach - 1 has arrived (the window's last one).
    const std::ptrdiff_t reach = (h.fftSize - h.window) / 2 + h.window - h.fftSize / 2;
    const std::ptrdiff_t past = static_cast<std::ptrdiff_t>(total_) - reach;
    std::size_t complete = past < 0 ? 0 : static_cast<std::size_t>(past / h.hop + 1);
    complete = std::min(complete, total_ / static_cast<std::size_t>(h.hop));
    return framesUpTo(complete);
}

std::vector<float> NemotronFrontEnd::finish() { return framesUpTo(total_ / static_cast<std::size_t>(model_->hyper.hop)); }

}  // namespace quorlane
