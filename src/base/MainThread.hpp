#pragma once

#include <functional>

namespace quorlane {

// The executor everything the user sees runs on. Qt realises it in the app;
// tests use TestMainThread and drain it.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual bool isCurrent() const = 0;
};

}  // namespace quorlane
