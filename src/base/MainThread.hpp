#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace quorlane {

// The executor everything the user sees runs on. Qt realises it in the app;
// tests use TestMainThread and drain it.
class MainThread {
public:
    // What work posted on behalf of an owner names: a weak handle that expires when the owner goes
    // (`weak_from_this()` of a shared owner, `Lifetime::owner()` of any other).
    using Owner = std::weak_ptr<const void>;

    virtual ~MainThread() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual bool isCurrent() const = 0;

    // Work of an owner: it runs only while the owner lives, and the owner is kept while it runs.
    // Work whose owner is gone by its turn is destroyed unrun, so a Request it holds declines.
    void post(Owner owner, std::function<void()> work) {
        post([owner = std::move(owner), work = std::move(work)]() mutable {
            const auto alive = owner.lock();
            auto taken = std::exchange(work, nullptr);
            if (alive && taken) taken();
        });
    }
};

}  // namespace quorlane
