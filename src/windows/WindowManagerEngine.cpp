/*
 * Turns modifier and pointer events into window moves, resizes and snaps. Events enter through
 * handle on the tap's thread, which keeps just the newest cursor sample and posts steps; on the
 * serial queue those steps feed GestureMachine, and execute carries out the effects it returns.
 * Both sides share the atomic flags, the ingress state and the recognizer snapshot, the latter two
 * behind their mutexes. A generation number ties each drain to the pointer run it was posted for,
 * so a modifier change, cancel or stop voids drains still under way.
 */
#include "windows/WindowManagerEngine.hpp"

#include <chrono>
#include <future>
#include <utility>

#include "base/Log.hpp"
#include "base/SerialQueue.hpp"
#include "geometry/WindowFrame.hpp"

namespace quorlane {

// The post function shares ownership of the queue, so the queue lives as long as some copy of that
// function does.
WindowManagerEngine::Runtime WindowManagerEngine::Runtime::production() {
    auto queue = std::make_shared<SerialQueue>("com.kezo.quorlane.engine");
    return Runtime{
        Clock::system(),
        Scheduler::system(),
        [queue](std::function<void()> work) { queue->post(std::move(work)); },
        FrameProfiler::isEnabled(),
    };
}

// Passkey is private, so outside code can build an engine only here. That guarantees shared
// ownership: without it weak_from_this would be empty and every posted step would be dropped.
std::shared_ptr<WindowManagerEngine> WindowManagerEngine::create(const WindowManagerSettings& settings,
                                                                 std::shared_ptr<EventTapping> eventTap,
                                                                 std::shared_ptr<WindowControlling> windowController,
                                                                 ScreenSnapshot screens, Runtime runtime) {
    return std::make_shared<WindowManagerEngine>(Passkey{}, settings, std::move(eventTap), std::move(windowController),
                                                 std::move(screens), std::move(runtime));
}

// recognizer_ and resolver_ are built from the validated settings_, not from the argument, so
// settings_ must stay declared before them in the class.
WindowManagerEngine::WindowManagerEngine(Passkey, const WindowManagerSettings& settings,
                                         std::shared_ptr<EventTapping> eventTap,
                                         std::shared_ptr<WindowControlling> windowController, ScreenSnapshot screens,
                                         Runtime runtime)
    : eventTap_(std::move(eventTap)),
      runtime_(std::move(runtime)),
      windowController_(std::move(windowController)),
      screens_(std::move(screens)),
      settings_(settings.validated()),
      recognizer_(settings_.recognizer()),
      resolver_(settings_.snap) {
    recognizerSnapshot_ = recognizer_;
    if (runtime_.profiling) profiler_ = std::make_unique<FrameProfiler>(profilerReportEvery, runtime_.clock);
}

// Only the source is stopped. weak_from_this is already expired here, so queue cleanup could not
// be posted; an owner who wants a running gesture cancelled calls stop first.
WindowManagerEngine::~WindowManagerEngine() {
    if (eventTap_) eventTap_->stop();
}

void WindowManagerEngine::setOnPendingZoneChanged(PendingZoneHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onPendingZoneChanged_ = std::move(handler);
}

// The latch from an earlier run is cleared before events can arrive. The callback holds the engine
// weakly because the engine owns the tap, and a strong capture could form an ownership cycle.
// Without a tap the answer is false.
bool WindowManagerEngine::start() {
    requiresChordRelease_.store(false, std::memory_order_relaxed);
    std::weak_ptr<WindowManagerEngine> weak = weak_from_this();
    const bool started = eventTap_ && eventTap_->start([weak](const InputEvent& event) {
        if (auto engine = weak.lock()) engine->handle(event);
    });
    if (started)
        Log::engine().info("engine started");
    else
        Log::engine().error("engine failed to start: event tap unavailable");
    return started;
}

// Returns without waiting for the posted cleanup, which must run on the queue because it touches
// gesture state.
void WindowManagerEngine::stop() {
    gestureActive_.store(false, std::memory_order_relaxed);
    requiresChordRelease_.store(false, std::memory_order_relaxed);
    forgetPendingCursor();
    if (eventTap_) eventTap_->stop();
    post([](WindowManagerEngine& engine) {
        engine.performCancelEffects();
        // If the old intent stayed, a restart with the same chord would look unchanged to
        // modifierStep and begin no gesture.
        engine.currentIntent_ = Gesture::none;
        engine.consecutiveCommitFailures_ = 0;
        engine.activeDisplayID_.reset();
        engine.liveFramePacer_.reset();
    });
    Log::engine().info("engine stopped");
}

void WindowManagerEngine::apply(const WindowManagerSettings& settings) {
    post([settings = settings.validated()](WindowManagerEngine& engine) {
        engine.settings_ = settings;
        engine.recognizer_ = settings.recognizer();
        {
            // The tap thread reads this copy in handle; recognizer_ itself is used on the queue
            // alone and needs no lock.
            std::lock_guard lock(engine.recognizerMutex_);
            engine.recognizerSnapshot_ = engine.recognizer_;
        }
        engine.resolver_ = SnapResolver(settings.snap);
        // Judge the next modifier change afresh; a gesture in progress keeps its own plan.
        if (engine.machine_.state() == GestureMachine::State::idle) engine.currentIntent_ = Gesture::none;
        Log::engine().info("configuration applied live");
    });
}

void WindowManagerEngine::updateScreens(ScreenSnapshot screens) {
    post([screens = std::move(screens)](WindowManagerEngine& engine) mutable { engine.screens_ = std::move(screens); });
}

std::optional<std::string> WindowManagerEngine::profilerSummaryForSelfTest() {
    // std::function needs a copyable callable and std::promise is move-only, hence the shared
    // pointer.
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = result->get_future();
    std::weak_ptr<WindowManagerEngine> weak = weak_from_this();
    // Goes past the engine's own post, which skips work once the engine is gone; this way the
    // promise is given a value in either case.
    runtime_.post([weak, result] {
        auto engine = weak.lock();
        result->set_value(engine && engine->profiler_ ? engine->profiler_->summarize() : std::nullopt);
    });
    return answer.get();
}

// ---- Tap thread ---------------------------------------------------------------------------------

void WindowManagerEngine::handle(const InputEvent& event) {
    switch (event.type) {
        case InputEvent::Type::modifiersChanged: {
            // Takes the waiting sample out and voids its drain, so the position travels with this
            // modifier step and cannot be applied again later.
            auto sample = forgetPendingCursor();
            const Modifier held = event.modifiers;
            // After a cancel every modifier must be let go before a new gesture. With Alt + Super
            // held and Escape pressed, releasing Alt leaves Super, so the latch stays; releasing
            // Super as well clears it.
            if (requiresChordRelease_.load(std::memory_order_relaxed)) {
                const bool released = held.kindsOnly().isEmpty();
                if (released) requiresChordRelease_.store(false, std::memory_order_relaxed);
                gestureActive_.store(false, std::memory_order_relaxed);
                post([released](WindowManagerEngine& engine) { engine.releaseStep(released); });
                return;
            }
            {
                // The flag is settled here, not on the queue, so the very next mouse move is
                // already let through or dropped correctly.
                std::lock_guard lock(recognizerMutex_);
                gestureActive_.store(recognizerSnapshot_.gesture(held) != Gesture::none, std::memory_order_relaxed);
            }
            post([sample, held, cursor = event.location](WindowManagerEngine& engine) {
                engine.modifierStep(sample, held, cursor);
            });
            return;
        }
        case InputEvent::Type::mouseMoved: {
            if (!gestureActive_.load(std::memory_order_relaxed)) return;
            std::uint64_t generation = 0;
            {
                // Three moves before a drain runs: the first stores count 1 and posts the drain,
                // the next two replace the position, raise the count to 2 and 3, and return early.
                // The drain then applies the third position once.
                std::lock_guard lock(ingressMutex_);
                const int merged = ingress_.pending ? ingress_.pending->mergedEventCount + 1 : 1;
                ingress_.pending = CursorSample{event.location, nowNanoseconds(), merged};
                if (ingress_.drainScheduled) return;
                ingress_.drainScheduled = true;
                generation = ingress_.generation;
            }
            post([generation](WindowManagerEngine& engine) { engine.drainCursor(generation); });
            return;
        }
        case InputEvent::Type::keyDown:
            if (event.key == KeyCode::escape && gestureActive_.load(std::memory_order_relaxed)) cancelUntilChordRelease();
            return;
        // Unlike Escape, an interruption cancels and sets the latch even when no gesture is
        // active.
        case InputEvent::Type::inputInterrupted: cancelUntilChordRelease(); return;
        case InputEvent::Type::keyUp:
        case InputEvent::Type::mouseDown: return;
    }
}

// Both flags change before the post, so moves arriving while the cancel is still queued are
// dropped. currentIntent_ is left alone; releaseStep clears it once the chord is let go.
void WindowManagerEngine::cancelUntilChordRelease() {
    gestureActive_.store(false, std::memory_order_relaxed);
    requiresChordRelease_.store(true, std::memory_order_relaxed);
    forgetPendingCursor();
    post([](WindowManagerEngine& engine) {
        engine.performCancelEffects();
        engine.liveFramePacer_.reset();
    });
}

// Clearing drainScheduled lets the next move post its own drain, while the raised generation
// disarms the old one. A drain posted with generation 4 finds 5 and returns, even if a newer move
// has set the flag again.
std::optional<WindowManagerEngine::CursorSample> WindowManagerEngine::forgetPendingCursor() {
    std::lock_guard lock(ingressMutex_);
    ++ingress_.generation;
    ingress_.drainScheduled = false;
    return std::exchange(ingress_.pending, std::nullopt);
}

// ---- Queue ------------------------------------------------------------------------------------

void WindowManagerEngine::post(std::function<void(WindowManagerEngine&)> work) {
    // The locked pointer keeps the engine alive until the step returns; work still queued after
    // the last owner has gone is skipped.
    std::weak_ptr<WindowManagerEngine> weak = weak_from_this();
    runtime_.post([weak, work = std::move(work)] {
        if (auto engine = weak.lock()) work(*engine);
    });
}

void WindowManagerEngine::releaseStep(bool released) {
    performCancelEffects();
    liveFramePacer_.reset();
    // Kept until full release, so that the next press of the same chord counts as a change and can
    // start a gesture.
    if (released) currentIntent_ = Gesture::none;
}

// Starts, switches or ends a gesture when the held modifiers map to a different intent. The sample
// is applied unpaced, so it lands even if the next frame is not yet due.
void WindowManagerEngine::modifierStep(std::optional<CursorSample> sample, Modifier held, Point cursor) {
    // The last position lands before the gesture may end.
    if (sample) applyCursor(*sample, false);

    const Gesture intent = recognizer_.gesture(held);
    if (intent == currentIntent_) return;
    currentIntent_ = intent;
    consecutiveCommitFailures_ = 0;
    // The old gesture's effects are carried out before makeBeginContext looks up a window, so
    // switching from move to resize reads its start frame after them.
    execute(machine_.reduce(GestureMachine::Event::configChanged()));
    liveFramePacer_.reset();

    if (intent == Gesture::none) {
        activeDisplayID_.reset();
        return;
    }
    // A new gesture has no display to stick to, so the lookup gets no current display and a
    // hysteresis of 0.
    const auto display = screens_.display(cursor, std::nullopt, 0);
    activeDisplayID_ = display ? std::optional(display->id) : std::nullopt;
    auto context = makeBeginContext(intent, cursor);
    execute(machine_.reduce(GestureMachine::Event::intentChanged(intent, std::move(context))));
}

// Answers none without a controller or a window under the cursor; modifierStep still reports the
// new intent, with an empty context. Anchor, strategy and start frame are fixed here for the whole
// gesture.
std::optional<GestureMachine::BeginContext> WindowManagerEngine::makeBeginContext(Gesture intent, Point cursor) {
    if (!windowController_) return std::nullopt;
    auto window = windowController_->windowUnderCursor(cursor);
    if (!window) return std::nullopt;
    const Rect startFrame = window->startFrame();
    GeometryStrategy strategy = GeometryStrategy::move();
    if (intent == Gesture::resize) {
        strategy = settings_.resizeAnchor == Anchor::nearestCorner
                       ? GeometryStrategy::resizeCorner(WindowFrame::nearestCorner(cursor, startFrame),
                                                        settings_.minimumWindowSize)
                       : GeometryStrategy::resizeBottomRight(settings_.minimumWindowSize);
    }
    GestureStart start(cursor, startFrame, strategy, settings_.snap.gap, settings_.snap.sideFraction, 0);
    return GestureMachine::BeginContext{GesturePlan{start, resolver_}, std::move(window)};
}

void WindowManagerEngine::drainCursor(std::uint64_t generation) {
    const std::uint64_t now = nowNanoseconds();
    // If the next write is due at 16 ms and the drain runs at 10 ms, it is scheduled again 6 ms
    // later. drainScheduled stays set meanwhile, so moves keep merging without posting a second
    // drain.
    if (liveFramePacer_.mustWait(now)) {
        // Too early: come back exactly when the next frame is due; newer samples meanwhile only
        // replace the pending one.
        const auto delay = std::chrono::nanoseconds(liveFramePacer_.nextCommitAtNanoseconds - now);
        std::weak_ptr<WindowManagerEngine> weak = weak_from_this();
        // The scheduler's callback only posts, because the pacer and the gesture state belong to
        // the queue.
        runtime_.scheduler->schedule(delay, [weak, generation] {
            if (auto engine = weak.lock())
                engine->post([generation](WindowManagerEngine& e) { e.drainCursor(generation); });
        });
        return;
    }
    std::optional<CursorSample> sample;
    {
        std::lock_guard lock(ingressMutex_);
        // A drain delayed by the pacer may return after its pointer run was forgotten; it must
        // then leave the newer run's sample alone.
        if (ingress_.generation != generation || !ingress_.drainScheduled) return;
        // The flag is cleared under the same lock that takes the sample, so a move arriving just
        // afterwards posts a fresh drain instead of waiting for one that has already finished.
        ingress_.drainScheduled = false;
        sample = std::exchange(ingress_.pending, std::nullopt);
    }
    if (sample) applyCursor(*sample, true);
}

void WindowManagerEngine::applyCursor(const CursorSample& sample, bool paced) {
    // The last display is passed along with the hysteresis so that a cursor hovering at a border
    // does not flip between two displays.
    const auto display = screens_.display(sample.point, activeDisplayID_, displayHysteresis);
    activeDisplayID_ = display ? std::optional(display->id) : std::nullopt;
    // Recorded before the write, so time spent in a slow commit counts toward the frame interval.
    // Unpaced samples leave the pacer untouched.
    if (paced)
        liveFramePacer_.recordPacedWrite(nowNanoseconds(),
                                         display ? std::optional(display->maximumFramesPerSecond) : std::nullopt);
    const auto step = [&] { return execute(machine_.reduce(GestureMachine::Event::cursorMoved(sample.point, display))); };
    if (profiler_)
        profiler_->measure(sample.receivedAtNanoseconds, sample.mergedEventCount, step);
    else
        step();
}

bool WindowManagerEngine::execute(const std::vector<GestureMachine::Effect>& effects) {
    using Type = GestureMachine::Effect::Type;
    bool wrote = false;
    std::optional<WindowCommitOutcome> failure;
    for (const auto& effect : effects) {
        switch (effect.type) {
            case Type::commit: {
                // Set before the outcome is known: a failed commit still counts as a write in the
                // answer.
                wrote = true;
                const WindowCommitOutcome outcome = effect.window->commit(effect.plan);
                if (profiler_) profiler_->record(outcome);
                // The count spans calls. Two failures followed by a success return it to 0; a
                // third failure in a row records the outcome and leads to the cancel below.
                if (outcome.succeeded()) {
                    consecutiveCommitFailures_ = 0;
                } else if (++consecutiveCommitFailures_ >= failuresBeforeCancel) {
                    failure = outcome;
                }
                break;
            }
            case Type::finish: effect.window->finish(); break;
            case Type::showPreview:
                if (!failure) notifyPendingZone(effect.preview);
                break;
            case Type::hidePreview: notifyPendingZone(std::nullopt); break;
        }
    }
    // Waits until the loop is done, so the remaining effects, such as finish, still run before the
    // machine is told to cancel. The chord is still held at this point, so the latch keeps it from
    // starting again.
    if (failure) {
        gestureActive_.store(false, std::memory_order_relaxed);
        requiresChordRelease_.store(true, std::memory_order_relaxed);
        forgetPendingCursor();
        liveFramePacer_.reset();
        performCancelEffects();
        Log::engine().error("gesture cancelled after {} consecutive window commit failures: {}", failuresBeforeCancel,
                            failure->text());
    }
    return wrote;
}

// Carries out hiding and finishing only; a commit among the effects would be ignored, so
// cancelling writes no frame. It does not go through execute, which calls it after repeated
// failures.
void WindowManagerEngine::performCancelEffects() {
    for (const auto& effect : machine_.reduce(GestureMachine::Event::cancel())) {
        if (effect.type == GestureMachine::Effect::Type::hidePreview)
            notifyPendingZone(std::nullopt);
        else if (effect.type == GestureMachine::Effect::Type::finish)
            effect.window->finish();
    }
}

// The handler is copied under the lock and called outside it, so it may itself call
// setOnPendingZoneChanged without deadlock.
void WindowManagerEngine::notifyPendingZone(const std::optional<ZonePreview>& preview) {
    PendingZoneHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onPendingZoneChanged_;
    }
    if (handler) handler(preview);
}

// Sample times and pacing share this clock, which makes their differences meaningful.
std::uint64_t WindowManagerEngine::nowNanoseconds() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(runtime_.clock->now().time_since_epoch()).count());
}

}  // namespace quorlane
