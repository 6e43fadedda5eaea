#pragma once

#include <cstddef>
#include <memory>

#include "base/MainThread.hpp"

namespace quorlane {

// A main thread for tests: work waits until the test drains it on its own thread.
class TestMainThread final : public MainThread {
public:
    TestMainThread();
    ~TestMainThread() override;

    using MainThread::post;
    void post(std::function<void()> work) override;
    bool isCurrent() const override;
    // Runs everything posted so far, and what that posts in turn; returns how many ran.
    std::size_t drain();
    // Like drain, but waits up to `timeoutMs` for the first item (work posted from other threads).
    std::size_t drainWaiting(int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlane
