/*
 * Drives the gesture state machine with scripted events and compares the effects it returns and
 * the state it ends in. A gesture goes from idle to armed when its chord arrives with a window, to
 * dragging once the cursor has moved far enough, and back to idle on release, cancel or a
 * configuration change. The effects are plain values that the tests compare and do not carry out.
 * Scripts run on one machine, so each step depends on the ones before it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "windows/GestureMachine.hpp"

namespace quorlane {

// Readable effects in failure messages.
void PrintTo(const GestureMachine::Effect& effect, std::ostream* out) { *out << effect.description(); }

namespace windows_GestureMachineTests {

using Effect = GestureMachine::Effect;
using Event = GestureMachine::Event;
using State = GestureMachine::State;
using Corner = WindowFrame::Corner;

class FakeWindow final : public WindowCommitting {
public:
    explicit FakeWindow(Rect frame) : frame_(frame) {}
    Rect startFrame() const override { return frame_; }
    WindowCommitOutcome commit(const FramePlan&) override { return WindowCommitOutcome::applied(); }

private:
    Rect frame_;
};

// The second rectangle starts 24 below the first, and the zone frames are cut from it: the left
// half is 800 wide and 976 high at y 24. The cursor can still be above it, as at y 10, and hit a
// zone.
const DisplayGeometry display{1, {{0, 0}, {1600, 1000}}, {{0, 24}, {1600, 976}}, 60};
const Rect startFrame{{600, 300}, {400, 300}};
// The cursor starts 200 right of and 200 below the window's origin, so in a move the expected
// origin is the cursor minus (200, 200): a cursor at (700, 500) gives (500, 300).
const Point startCursor{800, 500};

GesturePlan plan(GeometryStrategy strategy, double threshold = 0) {
    return GesturePlan{GestureStart(startCursor, startFrame, strategy, 0, SideFraction::half, threshold),
                       SnapResolver({ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize}, 60)};
}

// Joins the descriptions with semicolons so that a mismatch shows the whole sequence on one line.
std::string describe(const std::vector<Effect>& effects) {
    std::string out;
    for (const auto& effect : effects) out += (out.empty() ? "" : "; ") + effect.description();
    return out;
}

// One line of a script: an event, the effects it must produce (in order) and the state after.
struct Step {
    Event event;
    std::vector<Effect> effects;
    State state;
};

// Feeds the steps in order and checks after each one. A mismatch does not stop the script, so
// later failures may only follow from the first; the trace counts steps from 1.
void run(GestureMachine& machine, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const auto effects = machine.reduce(steps[i].event);
        EXPECT_EQ(effects, steps[i].effects) << "got: " << describe(effects) << "\nwant: " << describe(steps[i].effects);
        EXPECT_EQ(machine.state(), steps[i].state);
    }
}

// Supplies the window and machine that a script shares, plus short builders for the expected
// effects. live is a write made during the drag with the strategy's own write plan; verified is
// the full-frame write that settles a gesture at its end. Both, like finish, name the fixture's
// window.
struct GestureMachineTest : testing::Test {
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(startFrame);
    GestureMachine machine;

    Event begin(Gesture gesture, GeometryStrategy strategy, double threshold = 0) {
        return Event::intentChanged(gesture, GestureMachine::BeginContext{plan(strategy, threshold), window});
    }
    Effect live(Rect frame, WindowWritePlan write) { return Effect::commit({frame, write}, window); }
    Effect verified(Rect frame) { return Effect::commit({frame, WindowWritePlan::verifiedFullFrame}, window); }
    Effect finish() { return Effect::finish(window); }
};

const ZonePreview leftHalf{SnapZone::leftHalf, {{0, 24}, {800, 976}}};
const ZonePreview maximize{SnapZone::maximize, {{0, 24}, {1600, 976}}};

TEST_F(GestureMachineTest, MoveIntoASnapZoneAndLandOnIt) {
    const auto positionOnly = WindowWritePlan::positionOnly;
    // Preview effects appear only when the zone changes: moving from x 30 to 40 stays in the left
    // half and repeats nothing, and going straight from the left half to maximize shows the new
    // preview without hiding the old one. The live frame keeps following the cursor throughout.
    // Release writes the previewed frame first, then hides the preview, then finishes the window.
    run(machine, {
        {begin(Gesture::move, GeometryStrategy::move()), {}, State::armed},
        {Event::cursorMoved({700, 500}, display), {live({{500, 300}, {400, 300}}, positionOnly)}, State::dragging},
        {Event::cursorMoved({30, 500}, display),
         {live({{-170, 300}, {400, 300}}, positionOnly), Effect::showPreview(leftHalf)}, State::dragging},
        {Event::cursorMoved({40, 520}, display), {live({{-160, 320}, {400, 300}}, positionOnly)}, State::dragging},
        {Event::cursorMoved({300, 500}, display), {live({{100, 300}, {400, 300}}, positionOnly), Effect::hidePreview()},
         State::dragging},
        {Event::cursorMoved({20, 500}, display),
         {live({{-180, 300}, {400, 300}}, positionOnly), Effect::showPreview(leftHalf)}, State::dragging},
        {Event::cursorMoved({700, 10}, display),
         {live({{500, -190}, {400, 300}}, positionOnly), Effect::showPreview(maximize)}, State::dragging},
        {Event::cursorMoved({700, 12}, display), {live({{500, -188}, {400, 300}}, positionOnly)}, State::dragging},
        {Event::intentChanged(Gesture::none, std::nullopt), {verified(maximize.frame), Effect::hidePreview(), finish()},
         State::idle},
        {Event::cursorMoved({10, 10}, display), {}, State::idle},
    });
    // Back in idle the machine must hold neither the window nor the last proposal, or they would
    // leak into the next gesture.
    EXPECT_FALSE(machine.window());
    EXPECT_FALSE(machine.lastProposal());
}

TEST_F(GestureMachineTest, LeavingEveryDisplayHidesThePreview) {
    // Without a display there is no zone to offer, yet the window still follows the cursor to x
    // -250. With the preview gone, the configuration change has nothing to land on and only
    // finishes the window.
    run(machine, {
        {begin(Gesture::move, GeometryStrategy::move()), {}, State::armed},
        {Event::cursorMoved({30, 500}, display),
         {live({{-170, 300}, {400, 300}}, WindowWritePlan::positionOnly), Effect::showPreview(leftHalf)}, State::dragging},
        {Event::cursorMoved({-50, 500}, std::nullopt),
         {live({{-250, 300}, {400, 300}}, WindowWritePlan::positionOnly), Effect::hidePreview()}, State::dragging},
        {Event::configChanged(), {finish()}, State::idle},
    });
}

TEST_F(GestureMachineTest, CancelWritesNothing) {
    // The left half is on show when the cancel comes, but its frame is not written, unlike on
    // release. A second cancel in idle has no effects, so the window is finished only once.
    run(machine, {
        {begin(Gesture::move, GeometryStrategy::move()), {}, State::armed},
        {Event::cursorMoved({30, 500}, display),
         {live({{-170, 300}, {400, 300}}, WindowWritePlan::positionOnly), Effect::showPreview(leftHalf)}, State::dragging},
        {Event::cancel(), {Effect::hidePreview(), finish()}, State::idle},
        {Event::cancel(), {}, State::idle},
    });
}

TEST_F(GestureMachineTest, ResizesEndWithOneVerifiedWriteOnlyWhenTheOriginMoved) {
    const Size minimum{100, 80};
    // Dragging the bottom right by (790, 490) grows 400x300 to 1190x790 and leaves the origin
    // alone, so no settling write follows. Dragging the top left by (-50, -50) moves the origin to
    // (550, 250) and grows the size to 450x350, which keeps the opposite corner at (1000, 600);
    // that gesture does end with a verified write.
    run(machine, {
        {begin(Gesture::resize, GeometryStrategy::resizeBottomRight(minimum)), {}, State::armed},
        // Resizes never snap, even in a band.
        {Event::cursorMoved({1590, 990}, display), {live({{600, 300}, {1190, 790}}, WindowWritePlan::sizeOnly)},
         State::dragging},
        {Event::intentChanged(Gesture::none, std::nullopt), {finish()}, State::idle},

        {begin(Gesture::resize, GeometryStrategy::resizeCorner(Corner::topLeft, minimum)), {}, State::armed},
        {Event::cursorMoved({750, 450}, display), {live({{550, 250}, {450, 350}}, WindowWritePlan::positionAndSize)},
         State::dragging},
        {Event::intentChanged(Gesture::none, std::nullopt), {verified({{550, 250}, {450, 350}}), finish()}, State::idle},

        {begin(Gesture::resize, GeometryStrategy::resizeCorner(Corner::bottomRight, minimum)), {}, State::armed},
        {Event::cursorMoved({810, 510}, display), {live({{600, 300}, {410, 310}}, WindowWritePlan::sizeOnly)},
         State::dragging},
        {Event::configChanged(), {finish()}, State::idle},
    });
}

TEST_F(GestureMachineTest, ArmingNeedsAWindowAndTheThresholdBeforeDragging) {
    // The distance is measured in a straight line: (6, 7) is about 9.2 and stays armed, while (6,
    // 8) is exactly 10 and drags. The first write then uses the full offset, with nothing taken
    // off for the threshold.
    run(machine, {
        {Event::intentChanged(Gesture::move, std::nullopt), {}, State::idle},
        {Event::cursorMoved({900, 500}, display), {}, State::idle},
        {begin(Gesture::move, GeometryStrategy::move(), 10), {}, State::armed},
        {Event::cursorMoved({806, 507}, display), {}, State::armed},
        // Exactly the threshold away drags.
        {Event::cursorMoved({806, 508}, display), {live({{606, 308}, {400, 300}}, WindowWritePlan::positionOnly)},
         State::dragging},
    });

    GestureMachine armedOnly;
    const auto effects = armedOnly.reduce(begin(Gesture::move, GeometryStrategy::move(), 50));
    EXPECT_TRUE(effects.empty());
    // A window taken at arming must be finished even if nothing was ever written to it.
    EXPECT_EQ(armedOnly.reduce(Event::intentChanged(Gesture::none, std::nullopt)), std::vector{finish()});
    // A negative threshold is raised to 0.
    EXPECT_EQ(GestureStart({}, {}, GeometryStrategy::move(), 0, SideFraction::half, -4).activationThreshold, 0);
}

TEST_F(GestureMachineTest, SwitchingChordsEndsTheMoveBeforeTheResizeBegins) {
    auto other = std::make_shared<FakeWindow>(Rect{{0, 24}, {800, 976}});
    // One event both ends the old gesture and arms the new one. The effects belong to the first
    // window, which still lands on its previewed half, while the machine already holds the other
    // one when reduce returns.
    run(machine, {
        {begin(Gesture::move, GeometryStrategy::move()), {}, State::armed},
        {Event::cursorMoved({30, 500}, display),
         {live({{-170, 300}, {400, 300}}, WindowWritePlan::positionOnly), Effect::showPreview(leftHalf)}, State::dragging},
        {Event::intentChanged(Gesture::resize,
                              GestureMachine::BeginContext{plan(GeometryStrategy::resizeBottomRight({1, 1})), other}),
         {verified(leftHalf.frame), Effect::hidePreview(), finish()}, State::armed},
    });
    EXPECT_EQ(machine.window(), other);
}

TEST(GeometryStrategy, WritePlansAndSnapping) {
    const Size m{10, 10};
    struct Case {
        GeometryStrategy strategy;
        WindowWritePlan write;
        bool snaps;
    };
    // The origin has to be written whenever the dragged corner touches the top or left edge, which
    // is why only the bottom-right corner gets by with a size write. Snapping goes hand in hand
    // with keeping the size, so one flag covers both checks below.
    const Case cases[] = {
        {GeometryStrategy::move(), WindowWritePlan::positionOnly, true},
        {GeometryStrategy::resizeBottomRight(m), WindowWritePlan::sizeOnly, false},
        {GeometryStrategy::resizeCorner(Corner::bottomRight, m), WindowWritePlan::sizeOnly, false},
        {GeometryStrategy::resizeCorner(Corner::topRight, m), WindowWritePlan::positionAndSize, false},
        {GeometryStrategy::resizeCorner(Corner::bottomLeft, m), WindowWritePlan::positionAndSize, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.strategy.writePlan(), c.write);
        EXPECT_EQ(c.strategy.allowsSnap(), c.snaps);
        EXPECT_EQ(c.strategy.preservesSize(), c.snaps);
    }
    EXPECT_NE(GeometryStrategy::resizeCorner(Corner::topLeft, m), GeometryStrategy::resizeCorner(Corner::topRight, m));
    // The corner and minimum size play no part in a move, so they must not make two moves unequal.
    EXPECT_EQ(GeometryStrategy::move(), (GeometryStrategy{GeometryStrategy::Kind::move, Corner::topLeft, {5, 5}}));
}

}  // namespace
using namespace windows_GestureMachineTests;
}  // namespace quorlane
