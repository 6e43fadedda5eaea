#pragma once

namespace quorlane {

struct Configuration;

// A feature's live part, driven by the feature host. Every call arrives on the main thread; a
// runtime hands longer work to its own queue.
class FeatureRuntime {
public:
    virtual ~FeatureRuntime() = default;

    // Begins the feature's work (event-tap subscription, hotkeys, maintenance ticks). A runtime
    // that answers false is stopped and dropped.
    virtual bool start() = 0;
    // Ends all work; safe on a runtime that failed to start. Work that is the person's (a take
    // being transcribed) may finish after it returned.
    virtual void stop() = 0;
    // As the application quits: ends all work at once, nothing is left to finish.
    virtual void shutdown() { stop(); }
    // A new configuration while running; rebuild only the parts whose component identity changed.
    virtual void apply(const Configuration& configuration) = 0;
};

}  // namespace quorlane
