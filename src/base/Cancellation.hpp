#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace quorlane {

// A handle on scheduled work. Copies share one flag; cancelling any of them cancels the work.
class Cancellation {
public:
    Cancellation() : state_(std::make_shared<State>()) {}
    explicit Cancellation(std::function<void()> onCancel) : Cancellation() {
        state_->onCancel = std::move(onCancel);
    }

    void cancel() const {
        if (!state_->cancelled.exchange(true) && state_->onCancel) state_->onCancel();
    }
    bool isCancelled() const { return state_->cancelled.load(); }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::function<void()> onCancel;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quorlane
