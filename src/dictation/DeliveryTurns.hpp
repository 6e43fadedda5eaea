#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace quorlane {

// Takes deliver one at a time, in the order they were handed their turns (when their recording
// ended), whichever transcript is ready first: a take's delivery waits until every earlier turn
// has ended, however it ended (landed, kept, failed, or the take ended without anything to
// deliver). The runtimes that replace one another share one, so a take a stopped runtime still
// finishes goes in before the next runtime's takes. Any thread.
class DeliveryTurns {
    struct State;

public:
    // One take's place in the order. Ending it (end(), or the turn going away) lets the next take go.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

        explicit operator bool() const { return state_ != nullptr; }
        // Blocks until every earlier turn has ended (true), or until `stop` is requested first
        // (false). An empty turn waits for nothing.
        [[nodiscard]] bool await(std::stop_token stop) const;
        void end();

    private:
        friend class DeliveryTurns;
        Turn(std::shared_ptr<State> state, std::uint64_t number);
        std::shared_ptr<State> state_;
        std::uint64_t number_ = 0;
    };

    DeliveryTurns();

    // The next place in the order, behind every turn taken before.
    [[nodiscard]] Turn take();
    // The deliveries waiting now for an earlier one to end.
    std::size_t waiting() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorlane
