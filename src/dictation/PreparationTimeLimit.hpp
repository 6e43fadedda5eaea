#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/Cancellation.hpp"
#include "base/Scheduler.hpp"
#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// The time limit of a model's preparation, counting the loading only: asking the Hub and a
// transfer that keeps moving are never ended by it (the downloader's first-byte watch, stall watch
// and least rate end a silent or dead one, and say so), so a large model on a slow line still
// arrives whole. Armed when started; the first `resolving` or `downloading` report pauses it, and
// the first report of a later phase arms it afresh for the whole limit. Its expiry token is
// requested once the limit runs out. Any thread.
class PreparationTimeLimit final : public std::enable_shared_from_this<PreparationTimeLimit> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static std::shared_ptr<PreparationTimeLimit> start(double seconds, std::shared_ptr<Scheduler> scheduler);
    PreparationTimeLimit(Passkey, double seconds, std::shared_ptr<Scheduler> scheduler);
    ~PreparationTimeLimit();
    PreparationTimeLimit(const PreparationTimeLimit&) = delete;
    PreparationTimeLimit& operator=(const PreparationTimeLimit&) = delete;

    // Feeds one of the preparation's reports.
    void observe(const ModelDownloadProgress& progress);
    std::stop_token expiry() const { return expiry_.get_token(); }
    bool expired() const { return expiry_.stop_requested(); }
    double seconds() const { return seconds_; }

private:
    void arm();  // under mutex_

    const double seconds_;
    const std::shared_ptr<Scheduler> scheduler_;
    std::stop_source expiry_;
    std::mutex mutex_;
    Cancellation timer_;
    std::uint64_t armed_ = 0;  // the timer that may still expire the limit
    bool transferring_ = false;
};

}  // namespace quorlane
