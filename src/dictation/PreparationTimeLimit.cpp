#include "dictation/PreparationTimeLimit.hpp"

#include <utility>

#include "dictation/TranscriptionTimeout.hpp"

namespace quorlane {

std::shared_ptr<PreparationTimeLimit> PreparationTimeLimit::start(double seconds, std::shared_ptr<Scheduler> scheduler) {
    auto limit = std::make_shared<PreparationTimeLimit>(Passkey{}, seconds, std::move(scheduler));
    std::lock_guard lock(limit->mutex_);
    limit->arm();
    return limit;
}

PreparationTimeLimit::PreparationTimeLimit(Passkey, double seconds, std::shared_ptr<Scheduler> scheduler)
    : seconds_(TranscriptionTimeout::effectiveLimit(seconds)), scheduler_(std::move(scheduler)) {}

PreparationTimeLimit::~PreparationTimeLimit() { timer_.cancel(); }

void PreparationTimeLimit::observe(const ModelDownloadProgress& progress) {
    std::lock_guard lock(mutex_);
    if (expiry_.stop_requested()) return;
    // From the first question to the Hub to the last byte the transfer has watches of its own (the
    // first byte's, the stall's and the least rate's), each with its own account of a failure.
    const bool downloading = progress.phase == ModelDownloadProgress::Phase::resolving ||
                             progress.phase == ModelDownloadProgress::Phase::downloading;
    if (downloading == transferring_) return;
    transferring_ = downloading;
    if (downloading) {
        ++armed_;
        timer_.cancel();
    } else {
        arm();
    }
}

void PreparationTimeLimit::arm() {
    timer_.cancel();
    const std::uint64_t armed = ++armed_;
    timer_ = scheduler_->schedule(TranscriptionTimeout::detail::toDuration(seconds_),
                                  [weak = weak_from_this(), armed] {
                                      const auto self = weak.lock();
                                      if (!self) return;
                                      std::lock_guard lock(self->mutex_);
                                      if (self->armed_ == armed) self->expiry_.request_stop();
                                  });
}

}  // namespace quorlane
