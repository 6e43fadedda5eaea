/*
 * Runs the whole engine against a hand-moved clock, a hand-run queue and fakes for the event
 * source, the window lookup and the window. A test emits an input event, drains the queue so that
 * the engine's work happens there and then, and reads what reached the fake window. Live writes
 * are paced to the display's refresh, so the clock must be advanced before a held-back position
 * goes out. A gesture's end shows as a finish on the window, and previews arrive through a
 * callback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/LogCapture.hpp"
#include "support/ManualClock.hpp"
#include "windows/LiveFramePacer.hpp"
#include "windows/WindowManagerEngine.hpp"

namespace quorlane {
namespace windows_WindowManagerEngineTests {

using namespace std::chrono_literals;
using M = Modifier;

const M moveChord = M::option | M::command;
const M resizeChord = M::control | M::command;

// The engine's queue, run by the test.
class ManualQueue {
public:
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
    }
    // Runs until the list is empty, including work posted by the work itself, and returns how many
    // items ran.
    std::size_t drain() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) return ran;
                // The item is taken out under the lock but run after it is released. Work that
                // posts more work would otherwise lock the same mutex twice and hang.
                work = std::move(items_.front());
                items_.pop_front();
            }
            work();
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> items_;
};

// Event source whose emit calls the engine's handler directly on the test's thread. It has a
// handler only between a successful start and a stop; events outside that span are dropped.
class FakeTap final : public EventTapping {
public:
    bool startResult = true;
    bool running = false;

    bool start(Handler handler) override {
        if (!startResult) return false;
        handler_ = std::move(handler);
        running = true;
        return true;
    }
    void stop() override {
        handler_ = nullptr;
        running = false;
    }
    void emit(const InputEvent& event) {
        if (handler_) handler_(event);
    }

private:
    Handler handler_;
};

// Window that keeps the plans written to it. The frame it reports stays as constructed, whatever
// is written, so a test that needs a moved window supplies another one.
class FakeWindow final : public WindowCommitting {
public:
    explicit FakeWindow(Rect frame) : frame_(frame) {}
    Rect startFrame() const override { return frame_; }
    WindowCommitOutcome commit(const FramePlan& plan) override {
        commits.push_back(plan);
        if (outcomes.empty()) return WindowCommitOutcome::applied();
        // Scripted results are used up in order, one per write; once they run out, writes succeed.
        auto outcome = outcomes.front();
        outcomes.pop_front();
        return outcome;
    }
    // Counted rather than flagged, so that finishing a window twice would be noticed.
    void finish() override { ++finishes; }

    std::vector<FramePlan> commits;
    std::deque<WindowCommitOutcome> outcomes;  // then applied
    int finishes = 0;

private:
    Rect frame_;
};

// Answers a lookup with the window set by the test, or null for an empty spot, and records the
// points asked about. The number of lookups shows whether a new gesture was tried.
class FakeController final : public WindowControlling {
public:
    std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override {
        lookups.push_back(point);
        return window;
    }
    std::shared_ptr<FakeWindow> window;
    std::vector<Point> lookups;
};

const DisplayGeometry screen{5, {{0, 0}, {1600, 1000}}, {{0, 30}, {1600, 970}}, 60};
const Rect windowFrame{{600, 300}, {400, 300}};
// One 60 Hz frame with the fraction cut off: 1,000,000,000 / 60 = 16,666,666.
constexpr auto frame60 = std::chrono::nanoseconds(16'666'666);

struct EngineTest : testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualQueue queue;
    std::shared_ptr<FakeTap> tap = std::make_shared<FakeTap>();
    std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(windowFrame);
    std::vector<std::optional<ZonePreview>> previews;
    // Declared last and so destroyed first, while the queue and the preview list that its
    // callbacks use are still alive.
    std::shared_ptr<WindowManagerEngine> engine;

    void SetUp() override {
        controller->window = window;
        engine = makeEngine(WindowManagerSettings::defaultValue(), ScreenSnapshot{{screen}});
    }

    // Replaces the running engine: the old one stops the shared source when it goes.
    std::shared_ptr<WindowManagerEngine> makeEngine(const WindowManagerSettings& settings, ScreenSnapshot screens) {
        // This must come before the new engine starts. Dropped later, the old engine would stop
        // the tap that both share and take away the new engine's handler.
        engine.reset();
        WindowManagerEngine::Runtime runtime{clock, clock, [this](std::function<void()> work) { queue.post(std::move(work)); },
                                             false};
        auto made = WindowManagerEngine::create(settings, tap, controller, std::move(screens), runtime);
        made->setOnPendingZoneChanged([this](const std::optional<ZonePreview>& p) { previews.push_back(p); });
        EXPECT_TRUE(made->start());
        return made;
    }

    // Emitting and draining in one go makes the engine's reaction visible as soon as the call
    // returns. Tests that need to see the moment between the two use the tap directly.
    void modifiers(M held, Point at) {
        tap->emit(InputEvent::modifiersChanged(held, at));
        queue.drain();
    }
    void move(Point to) {
        tap->emit(InputEvent::mouseMoved(to));
        queue.drain();
    }
    // Lets time pass; scheduled drains post to the queue, which runs them.
    void advance(std::chrono::nanoseconds by) {
        clock->advance(by);
        queue.drain();
    }
    std::vector<Point> origins() const {
        std::vector<Point> out;
        for (const auto& plan : window->commits) out.push_back(plan.frame.origin);
        return out;
    }
};

TEST_F(EngineTest, MovesThePointedWindowWithWritesPacedToTheRefresh) {
    modifiers(moveChord, {800, 500});
    ASSERT_EQ(controller->lookups, (std::vector<Point>{Point{800, 500}}));

    move({810, 505});  // the first write goes out at once
    EXPECT_EQ(window->commits, (std::vector<FramePlan>{{{{610, 305}, {400, 300}}, WindowWritePlan::positionOnly}}));

    // A burst right after a write waits for the next frame and then writes the newest position once.
    for (int i = 1; i <= 50; ++i) move({810.0 + i, 505});
    EXPECT_EQ(window->commits.size(), 1u);
    // One nanosecond short of a frame must not release the write; the next nanosecond must. The
    // last of the 50 moves is x 860, which puts the origin at 660.
    advance(frame60 - 1ns);
    EXPECT_EQ(window->commits.size(), 1u);
    advance(1ns);
    EXPECT_EQ(origins(), (std::vector<Point>{{610, 305}, {660, 305}}));

    // After a quiet spell a move writes at once again.
    advance(100ms);
    move({700, 505});
    EXPECT_EQ(origins().back(), (Point{500, 305}));

    // Releasing the chord flushes nothing new and finishes the window: no snap was pending.
    modifiers({}, {700, 505});
    EXPECT_EQ(window->commits.size(), 3u);
    EXPECT_EQ(window->finishes, 1);
    EXPECT_TRUE(previews.empty());
}

TEST_F(EngineTest, FrameIntervalFollowsTheDisplayUnderTheCursor) {
    const DisplayGeometry fast{1, {{0, 0}, {1600, 1000}}, {{0, 0}, {1600, 1000}}, 120};
    // The engine from SetUp knows only a 60 Hz screen, so it is replaced by one that sees 120 Hz,
    // where a frame lasts 8,333,333 ns.
    engine = makeEngine(WindowManagerSettings::defaultValue(), ScreenSnapshot{{fast}});
    modifiers(moveChord, {800, 500});
    move({801, 500});
    move({802, 500});
    advance(8'333'332ns);
    EXPECT_EQ(window->commits.size(), 1u);
    advance(1ns);
    EXPECT_EQ(window->commits.size(), 2u);

    struct Case {
        std::optional<int> fps;
        std::uint64_t interval;
    };
    // Rates are held to 30...240: 24 is paced as 30 and 360 as 240. With no known rate, 60 is
    // used.
    const Case cases[] = {{120, 8'333'333}, {24, 33'333'333}, {360, 4'166'666}, {std::nullopt, 16'666'666}, {60, 16'666'666}};
    for (const auto& c : cases) EXPECT_EQ(LiveFramePacer::intervalNanoseconds(c.fps), c.interval);
}

TEST_F(EngineTest, ReleasingInASnapBandLandsOnTheZoneFrame) {
    modifiers(moveChord, {800, 500});
    move({30, 500});
    const ZonePreview leftHalf{SnapZone::leftHalf, {{0, 30}, {800, 970}}};
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0], leftHalf);
    // The last position is flushed unpaced before the gesture ends with one verified write.
    move({40, 500});
    modifiers({}, {40, 500});
    ASSERT_GE(window->commits.size(), 2u);
    EXPECT_EQ(window->commits.back(), (FramePlan{leftHalf.frame, WindowWritePlan::verifiedFullFrame}));
    EXPECT_EQ(previews.back(), std::nullopt);
    EXPECT_EQ(window->finishes, 1);
}

TEST_F(EngineTest, EscapeCancelsUntilEveryModifierIsReleased) {
    modifiers(moveChord, {800, 500});
    move({30, 500});
    const auto writes = window->commits.size();
    tap->emit(InputEvent::keyDown(KeyCode::escape, moveChord));
    queue.drain();
    EXPECT_EQ(previews.back(), std::nullopt);
    EXPECT_EQ(window->finishes, 1);

    // Moves and chord changes do nothing until all modifiers are up.
    move({40, 500});
    // Letting go of one key and pressing it again rebuilds the full chord, but one modifier was
    // down all along, so the cancelled gesture must not come back.
    modifiers(M::option, {40, 500});
    modifiers(moveChord, {40, 500});
    move({60, 500});
    EXPECT_EQ(window->commits.size(), writes);
    EXPECT_EQ(controller->lookups.size(), 1u);

    modifiers({}, {60, 500});
    modifiers(moveChord, {60, 500});
    move({70, 500});
    EXPECT_EQ(controller->lookups.size(), 2u);
    // The clock has not moved in this test, yet the write goes out at once: pacing from the
    // cancelled gesture does not hold back the first write of the next.
    EXPECT_EQ(window->commits.size(), writes + 1);
}

TEST_F(EngineTest, ThreeFailedWritesInARowCancelTheGesture) {
    test::LogCapture log;
    // The success in third place resets the count, so two failures before it do not add to the
    // three after it. Without the reset the gesture would already end at the fourth write instead
    // of the sixth.
    window->outcomes = {WindowCommitOutcome::timedOut(), WindowCommitOutcome::rejected(), WindowCommitOutcome::applied(),
                        WindowCommitOutcome::timedOut(), WindowCommitOutcome::timedOut(), WindowCommitOutcome::timedOut()};
    modifiers(moveChord, {800, 500});
    for (int i = 1; i <= 6; ++i) {
        move({800.0 + i * 10, 500});
        // A full frame between moves gives each move its own write and so its own outcome.
        advance(frame60);
    }
    EXPECT_EQ(window->commits.size(), 6u);
    EXPECT_EQ(window->finishes, 1);
    EXPECT_EQ(log.messages("engine"),
              std::vector<std::string>{"gesture cancelled after 3 consecutive window commit failures: timedOut"});
    // Cancelled: the chord must be released before anything moves again.
    move({900, 500});
    EXPECT_EQ(window->commits.size(), 6u);
}

TEST_F(EngineTest, SwitchingToTheResizeChordEndsTheMoveAndResizesFromTheCurrentFrame) {
    modifiers(moveChord, {800, 500});
    move({810, 500});
    // The frame is where the move left the first window, 600 + 10. The lookup made for the new
    // chord returns this window, and the resize is measured from its frame.
    auto resized = std::make_shared<FakeWindow>(Rect{{610, 300}, {400, 300}});
    controller->window = resized;
    modifiers(resizeChord, {810, 500});
    EXPECT_EQ(window->finishes, 1);
    EXPECT_EQ(controller->lookups, (std::vector<Point>{{800, 500}, {810, 500}}));
    advance(frame60);
    // The cursor goes (20, 20) from where the resize chord was pressed, so 400x300 becomes 420x320
    // with the origin untouched.
    move({830, 520});
    EXPECT_EQ(resized->commits, (std::vector<FramePlan>{{{{610, 300}, {420, 320}}, WindowWritePlan::sizeOnly}}));
}

TEST_F(EngineTest, NearestCornerResizeSettlesWithAVerifiedWrite) {
    WindowManagerSettings settings;
    settings.resizeAnchor = Anchor::nearestCorner;
    settings.minimumWindowSize = {10, 10};  // clamped to 40 x 40
    engine = makeEngine(settings, ScreenSnapshot{{screen}});
    modifiers(resizeChord, {610, 310});  // near the top-left corner
    // The corner opposite the dragged one stays at (1000, 600). Moving by (390, 10) would leave a
    // width of 10, which the minimum raises to 40, so x is 1000 - 40 = 960; the height is 300 - 10
    // = 290.
    move({1000, 320});
    const Rect clamped{{960, 310}, {40, 290}};
    EXPECT_EQ(window->commits, (std::vector<FramePlan>{{clamped, WindowWritePlan::positionAndSize}}));
    modifiers({}, {1000, 320});
    EXPECT_EQ(window->commits.back(), (FramePlan{clamped, WindowWritePlan::verifiedFullFrame}));
}

TEST_F(EngineTest, SettingsApplyToTheNextGesture) {
    modifiers(moveChord, {800, 500});
    move({810, 500});
    WindowManagerSettings noSnap;
    noSnap.snap.enabled = false;
    engine->apply(noSnap);
    // Lets any work queued by apply run before the drag goes on, so that the new settings are
    // really in place.
    queue.drain();
    // The drag goes on with the plan it began with: it still snaps.
    advance(frame60);
    move({20, 500});
    EXPECT_EQ(previews.size(), 1u);
    modifiers({}, {20, 500});

    // Next gesture: no preview any more.
    previews.clear();
    modifiers(moveChord, {800, 500});
    move({20, 500});
    EXPECT_TRUE(previews.empty());
}

TEST_F(EngineTest, ChordHeldOverTheDesktopIsJudgedAfreshAfterNewSettings) {
    controller->window = nullptr;
    // The lookup finds nothing and no gesture begins, but the intent counts as handled: holding
    // the chord does not trigger a lookup on every event.
    modifiers(moveChord, {800, 500});
    move({810, 500});  // forwarded, changes nothing
    EXPECT_EQ(controller->lookups.size(), 1u);
    modifiers(moveChord | M::leftOption, {810, 500});  // same intent: no new lookup
    EXPECT_EQ(controller->lookups.size(), 1u);

    engine->apply(WindowManagerSettings::defaultValue());
    queue.drain();
    controller->window = window;
    // These are the same modifiers as in the last event before the settings changed. That they
    // cause a lookup now shows that apply makes the engine forget the intent it had already
    // judged.
    modifiers(moveChord | M::leftOption, {810, 500});
    EXPECT_EQ(controller->lookups.size(), 2u);
    move({820, 500});
    EXPECT_EQ(window->commits.size(), 1u);
}

TEST_F(EngineTest, StopCancelsTheGestureOnTheQueue) {
    test::LogCapture log;
    modifiers(moveChord, {800, 500});
    move({30, 500});
    // The event source stops at once, while the gesture is cancelled only when the queue runs. The
    // left-half preview is withdrawn without its frame being written, so the single live write
    // remains the only one.
    engine->stop();
    EXPECT_FALSE(tap->running);
    EXPECT_EQ(window->finishes, 0);  // not yet: the queue has not run
    queue.drain();
    EXPECT_EQ(window->finishes, 1);
    EXPECT_EQ(previews.back(), std::nullopt);
    EXPECT_EQ(window->commits.size(), 1u);
    EXPECT_EQ(log.messages("engine"), std::vector<std::string>{"engine stopped"});
}

TEST_F(EngineTest, StartFailsWithoutAnEventSource) {
    // The capture begins after SetUp has started its own engine, so the expected list holds only
    // the failure.
    test::LogCapture log;
    tap->startResult = false;
    WindowManagerEngine::Runtime runtime{clock, clock, [this](std::function<void()> work) { queue.post(std::move(work)); },
                                         false};
    auto failed = WindowManagerEngine::create(WindowManagerSettings::defaultValue(), tap, controller, {}, runtime);
    EXPECT_FALSE(failed->start());
    EXPECT_EQ(log.messages("engine"), std::vector<std::string>{"engine failed to start: event tap unavailable"});
}

TEST_F(EngineTest, InterruptionWhileDraggingCancelsAndWorkForAGoneEngineIsDropped) {
    modifiers(moveChord, {800, 500});
    move({30, 500});
    tap->emit(InputEvent::inputInterrupted());
    queue.drain();
    EXPECT_EQ(window->finishes, 1);

    // The interrupted gesture needs a full release before the chord can arm a new one.
    modifiers({}, {30, 500});
    modifiers(moveChord, {800, 500});
    // Emitted without a drain so that the move is still queued when the engine goes away.
    tap->emit(InputEvent::mouseMoved({900, 500}));
    engine.reset();  // queued work finds no engine
    // The queued item still runs and is counted, but it must find the engine gone and do nothing;
    // the one write is from before the interruption.
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(window->commits.size(), 1u);
}

TEST(WindowManagerSettings, Validation) {
    WindowManagerSettings settings;
    // Each bad value has its own repair: the chord goes back to the default, a NaN width becomes
    // the minimum of 40, the height of 9000 is cut to 4000 and the negative gap becomes 0.
    settings.moveChord = Chord(M::leftOption);  // a side alone names no kind
    settings.minimumWindowSize = {std::nan(""), 9000};
    settings.snap.gap = -3;
    const auto valid = settings.validated();
    EXPECT_EQ(valid.moveChord, WindowManagerSettings::defaultValue().moveChord);
    EXPECT_EQ(valid.minimumWindowSize, (Size{40, 4000}));
    EXPECT_EQ(valid.snap.gap, 0);
    // validated returns a repaired copy, so the settings it was called on are still invalid.
    EXPECT_FALSE(settings.isValid());
    EXPECT_TRUE(valid.isValid());
    EXPECT_EQ(WindowManagerSettings::defaultValue().moveChord.modifiers.rawValue(), 0x180000u);
    EXPECT_EQ(WindowManagerSettings::defaultValue().resizeChord.modifiers.rawValue(), 0x140000u);
}

}  // namespace
using namespace windows_WindowManagerEngineTests;
}  // namespace quorlane
