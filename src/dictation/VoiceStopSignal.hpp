#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// A one-shot mailbox through which another part of the program ends a hands-free recording now
// (`stop`: transcribe what was heard) or abandons it (`cancel`). One signal serves one voice query.
class VoiceStopSignal {
public:
    enum class Outcome { stop, cancel };

    // Hands the outcome to the waiter when one waits. Otherwise the first outcome fired is kept
    // and every later wait answers it at once; further fires change nothing.
    void fire(Outcome outcome);

    // Blocks until an outcome arrives; none when `stop` is requested first, so a waiter never
    // outlives the query it serves. One waiter at a time.
    std::optional<Outcome> wait(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<Outcome> pending_;
    std::optional<Outcome> handedOver_;
    bool waiting_ = false;
};

template <>
struct EnumNames<VoiceStopSignal::Outcome> {
    static constexpr std::array entries{
        std::pair{VoiceStopSignal::Outcome::stop, std::string_view("stop")},
        std::pair{VoiceStopSignal::Outcome::cancel, std::string_view("cancel")},
    };
};

}  // namespace quorlane
