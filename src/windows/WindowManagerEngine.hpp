#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "geometry/ScreenSnapshot.hpp"
#include "input/ChordRecognizer.hpp"
#include "input/EventTapping.hpp"
#include "windows/FrameProfiler.hpp"
#include "windows/GestureMachine.hpp"
#include "windows/LiveFramePacer.hpp"
#include "windows/SnapResolver.hpp"
#include "windows/WindowControlling.hpp"
#include "windows/WindowManagerSettings.hpp"
#include "windows/ZonePreview.hpp"

namespace quorlane {

// The window manager's runtime: holding the move or resize chord moves or resizes the window
// under the cursor, and a move that ends in a snap zone lands on the zone's frame.
//
// Input arrives on the event-tap thread, which only flips two atomic flags, takes two short
// locks and posts to the engine's serial queue; all gesture state, window lookups and frame
// writes live on that queue. Pointer motion is coalesced into one pending sample, and live
// writes are paced to the refresh rate of the display under the cursor: at most one per frame
// interval, always with the newest position.
class WindowManagerEngine final : public std::enable_shared_from_this<WindowManagerEngine> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Called on the engine's queue with the snap preview to show, or none to hide it.
    using PendingZoneHandler = std::function<void(const std::optional<ZonePreview>&)>;

    // Where the engine's work runs and how it tells time.
    struct Runtime {
        std::shared_ptr<const Clock> clock;
        // Re-arms a drain that came before the next frame was due.
        std::shared_ptr<Scheduler> scheduler;
        // The engine's serial queue: runs work one item at a time, in order, never inline.
        std::function<void(std::function<void()>)> post;
        // Samples every step with a write and logs a summary every 120 samples.
        bool profiling = false;

        // The queue "com.kezo.quorlane.engine" on the shared pool, the system clock and
        // scheduler, profiling when QUORLANE_PROFILE=1.
        static Runtime production();
    };

    static constexpr int failuresBeforeCancel = 3;
    static constexpr double displayHysteresis = 12;
    static constexpr int profilerReportEvery = 120;

    static std::shared_ptr<WindowManagerEngine> create(const WindowManagerSettings& settings,
                                                       std::shared_ptr<EventTapping> eventTap,
                                                       std::shared_ptr<WindowControlling> windowController,
                                                       ScreenSnapshot screens, Runtime runtime = Runtime::production());

    WindowManagerEngine(Passkey, const WindowManagerSettings& settings, std::shared_ptr<EventTapping> eventTap,
                        std::shared_ptr<WindowControlling> windowController, ScreenSnapshot screens, Runtime runtime);
    // Stops the event source.
    ~WindowManagerEngine();
    WindowManagerEngine(const WindowManagerEngine&) = delete;
    WindowManagerEngine& operator=(const WindowManagerEngine&) = delete;

    // Set by the owner before starting.
    void setOnPendingZoneChanged(PendingZoneHandler handler);

    // True when the event source delivers to the engine now.
    bool start();
    // The source stops at once; on the queue a gesture in progress is cancelled (preview
    // hidden, window finished, no final write).
    void stop();
    // New settings, validated here; a gesture in progress goes on with the settings it began with.
    void apply(const WindowManagerSettings& settings);
    void updateScreens(ScreenSnapshot screens);

    // The profiler's summary, read on the queue (waits for it: never call from the queue); none
    // when profiling is off or nothing was sampled.
    std::optional<std::string> profilerSummaryForSelfTest();

private:
    struct CursorSample {
        Point point;
        std::uint64_t receivedAtNanoseconds = 0;
        int mergedEventCount = 1;
    };
    struct CursorIngressState {
        std::uint64_t generation = 0;
        bool drainScheduled = false;
        std::optional<CursorSample> pending;
    };

    // Tap thread.
    void handle(const InputEvent& event);
    void cancelUntilChordRelease();
    // Raises the generation and forgets pending cursor work; returns the sample that was pending.
    std::optional<CursorSample> forgetPendingCursor();

    // Queue.
    void post(std::function<void(WindowManagerEngine&)> work);
    void modifierStep(std::optional<CursorSample> sample, Modifier held, Point cursor);
    void releaseStep(bool released);
    void drainCursor(std::uint64_t generation);
    void applyCursor(const CursorSample& sample, bool paced);
    std::optional<GestureMachine::BeginContext> makeBeginContext(Gesture intent, Point cursor);
    // Performs effects in order; answers whether they held a frame write.
    bool execute(const std::vector<GestureMachine::Effect>& effects);
    void performCancelEffects();
    void notifyPendingZone(const std::optional<ZonePreview>& preview);
    std::uint64_t nowNanoseconds() const;

    const std::shared_ptr<EventTapping> eventTap_;
    const Runtime runtime_;

    // Any thread.
    std::atomic<bool> gestureActive_{false};
    std::atomic<bool> requiresChordRelease_{false};
    std::mutex recognizerMutex_;
    ChordRecognizer recognizerSnapshot_;
    std::mutex ingressMutex_;
    CursorIngressState ingress_;
    std::mutex handlerMutex_;
    PendingZoneHandler onPendingZoneChanged_;

    // Queue only.
    std::shared_ptr<WindowControlling> windowController_;
    ScreenSnapshot screens_;
    WindowManagerSettings settings_;
    ChordRecognizer recognizer_;
    SnapResolver resolver_;
    GestureMachine machine_;
    Gesture currentIntent_ = Gesture::none;
    int consecutiveCommitFailures_ = 0;
    std::optional<std::uint32_t> activeDisplayID_;
    LiveFramePacer liveFramePacer_;
    std::unique_ptr<FrameProfiler> profiler_;
};

}  // namespace quorlane
