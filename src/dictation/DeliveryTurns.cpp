/*
 * Hands out numbered turns and lets them through in number order. take() gives the next number,
 * await() blocks until now reaches it, and end() lets now move forward. Turns share the state
 * through a shared_ptr, so a turn can outlive the DeliveryTurns that gave it.
 */
#include "dictation/DeliveryTurns.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace quorlane {

struct DeliveryTurns::State {
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::uint64_t given = 0;
    std::uint64_t now = 0;                // the earliest turn not ended
    std::set<std::uint64_t> endedAhead;  // ended while an earlier one had not
    std::size_t waiting = 0;
};

DeliveryTurns::DeliveryTurns() : state_(std::make_shared<State>()) {}

DeliveryTurns::Turn DeliveryTurns::take() {
    std::lock_guard lock(state_->mutex);
    return Turn(state_, state_->given++);
}

std::size_t DeliveryTurns::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
}

DeliveryTurns::Turn::Turn(std::shared_ptr<State> state, std::uint64_t number) : state_(std::move(state)), number_(number) {}

DeliveryTurns::Turn::Turn(Turn&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), number_(other.number_) {}

DeliveryTurns::Turn& DeliveryTurns::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        // The turn being overwritten is ended first; otherwise its number would hold up the later
        // ones for good.
        end();
        state_ = std::exchange(other.state_, nullptr);
        number_ = other.number_;
    }
    return *this;
}

DeliveryTurns::Turn::~Turn() { end(); }

bool DeliveryTurns::Turn::await(std::stop_token stop) const {
    if (!state_) return true;
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.now == number_) return true;
    ++state.waiting;
    const bool mine = state.changed.wait(lock, stop, [&] { return state.now == number_; });
    --state.waiting;
    return mine;
}

void DeliveryTurns::Turn::end() {
    const auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    // With now at 0, ending turn 1 only stores it; ending turn 0 then moves now to 2.
    state->endedAhead.insert(number_);
    while (state->endedAhead.erase(state->now) > 0) ++state->now;
    // Waiters wait for different numbers, so waking just one could wake the wrong one.
    state->changed.notify_all();
}

}  // namespace quorlane
