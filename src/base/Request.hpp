#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace quorlane {

// A question somebody waits on: it is answered exactly once. Answering consumes the request (an
// rvalue call), so a holder cannot answer twice; a request destroyed or overwritten unanswered
// gives its neutral answer at that moment, on whichever thread lets it go. Panels, queued work
// and anything else that may vanish before the person answers hold one of these, so the asker is
// never left waiting.
template <class T>
class Request {
public:
    using Completion = std::function<void(T)>;

    Request() = default;
    Request(Completion completion, T neutral) : completion_(std::move(completion)), neutral_(std::move(neutral)) {}

    Request(Request&& other) noexcept
        : completion_(std::exchange(other.completion_, nullptr)), neutral_(std::move(other.neutral_)) {}
    Request& operator=(Request&& other) noexcept {
        if (this != &other) {
            decline();
            completion_ = std::exchange(other.completion_, nullptr);
            neutral_ = std::move(other.neutral_);
        }
        return *this;
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() { decline(); }

    // Still waiting for its answer.
    bool pending() const { return static_cast<bool>(completion_); }

    void answer(T value) && {
        if (auto completion = std::exchange(completion_, nullptr)) completion(std::move(value));
    }

    // Gives the neutral answer now, when still pending.
    void decline() {
        auto completion = std::exchange(completion_, nullptr);
        if (completion) completion(std::move(*neutral_));
    }

    // A copyable callable for interfaces that pass plain callbacks around. Its copies share this
    // one request: the first call answers and later ones do nothing; when the last copy goes
    // unanswered, the neutral answer is given.
    Completion share() && {
        auto shared = std::make_shared<Shared>(std::move(*this));
        return [shared](T value) { shared->answer(std::move(value)); };
    }

private:
    struct Shared {
        explicit Shared(Request request) : request(std::move(request)) {}
        void answer(T value) {
            Request taken;
            {
                std::lock_guard lock(mutex);
                taken = std::move(request);
            }
            // Answered outside the lock: the completion may hand the request on again.
            std::move(taken).answer(std::move(value));
        }
        std::mutex mutex;
        Request request;
    };

    Completion completion_;
    std::optional<T> neutral_;
};

namespace request_detail {

template <class T>
struct Slot {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<T> value;
};

}  // namespace request_detail

// Asks somebody on another thread (usually the main thread) and blocks until the answer comes.
// `ask` gets the completion and must hand it on; the wait ends with `neutral` when the question
// is dropped unanswered or when `stop` is requested first. Call it off the main thread only.
template <class T, class Ask>
T awaitAnswer(Ask&& ask, T neutral, std::stop_token stop) {
    auto slot = std::make_shared<request_detail::Slot<T>>();
    Request<T> request(
        [slot](T value) {
            std::lock_guard lock(slot->mutex);
            slot->value = std::move(value);
            slot->answered.notify_all();
        },
        neutral);
    std::forward<Ask>(ask)(std::move(request).share());
    std::unique_lock lock(slot->mutex);
    slot->answered.wait(lock, stop, [&] { return slot->value.has_value(); });
    return slot->value ? std::move(*slot->value) : std::move(neutral);
}

// The same for a question that only says it is done: `ask` gets a plain callback. True when it
// was called; false when it was dropped uncalled or `stop` was requested first.
template <class Ask>
bool awaitDone(Ask&& ask, std::stop_token stop) {
    return awaitAnswer<bool>(
        [&](std::function<void(bool)> answer) {
            std::forward<Ask>(ask)(std::function<void()>([answer = std::move(answer)] { answer(true); }));
        },
        false, stop);
}

}  // namespace quorlane
