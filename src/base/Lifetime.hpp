#pragma once

#include <concepts>
#include <memory>
#include <utility>

#include "base/MainThread.hpp"

namespace quorlane {

// The owner handle of an object that no shared_ptr holds (a widget, a panel, a bridge): work it
// posts and callbacks it hands out name `owner()` and are skipped once the object is gone. Make it
// the last member, so the handle expires before the rest of the object is torn down. Objects held
// by a shared_ptr use `weak_from_this()` instead.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    MainThread::Owner owner() const { return token_; }
    // Expires the handle now: for a destructor whose teardown answers callbacks that must already
    // find the owner gone.
    void end() { token_.reset(); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

// A callback that calls `callback` while `owner` lives and does nothing afterwards. For callbacks
// invoked on the owner's own thread; work crossing threads goes through MainThread::post(owner, …).
template <class Callback>
class WhileAlive {
public:
    WhileAlive(MainThread::Owner owner, Callback callback) : owner_(std::move(owner)), callback_(std::move(callback)) {}

    template <class... Arguments>
        requires std::invocable<Callback&, Arguments...>
    void operator()(Arguments&&... arguments) {
        if (const auto alive = owner_.lock()) callback_(std::forward<Arguments>(arguments)...);
    }

private:
    MainThread::Owner owner_;
    Callback callback_;
};

template <class Callback>
WhileAlive<Callback> whileAlive(MainThread::Owner owner, Callback callback) {
    return {std::move(owner), std::move(callback)};
}

}  // namespace quorlane
