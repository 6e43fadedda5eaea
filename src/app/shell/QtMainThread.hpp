#pragma once

#include <memory>

#include "base/MainThread.hpp"

namespace quorlane {

// The main thread of the Qt application: posted work runs in the event loop, in posting order.
// Work posted after the application object is gone is dropped.
class QtMainThread final : public MainThread {
public:
    static std::shared_ptr<QtMainThread> shared();

    void post(std::function<void()> work) override;
    bool isCurrent() const override;
};

}  // namespace quorlane
