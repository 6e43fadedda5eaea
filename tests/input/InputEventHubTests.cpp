/*
 * Tests a hub that shares one event source among several subscriptions, each asking for its own
 * kinds of events. Starting a subscription makes the hub start the source with a handler; emit
 * calls that handler on the calling thread, and the hub passes the event on to the matching
 * subscriptions, mostly Recorders here. Counts of starts and stops show when the source runs. The
 * harder cases are stops that arrive during a start, from inside a handler, or while another
 * thread is emitting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input/InputEventHub.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace input_InputEventHubTests {

// Stands in for the desktop's event tap: events are emitted by hand, on the calling thread.
class FakeEventSource final : public EventTapping {
public:
    bool start(Handler handler) override {
        ++starts;
        // Runs before the mutex is taken and before the handler is stored, so the callback may
        // reach stop() without a deadlock, and a stop made from it is then overtaken by the store
        // below.
        if (duringStart) duringStart();
        // Counts the starts still to be refused: with 1, the first start fails and the second
        // succeeds. A refused start has already been added to starts and leaves no handler behind.
        if (failStarts > 0) {
            --failStarts;
            return false;
        }
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        return true;
    }
    void stop() override {
        // Counted even when nothing is running, so a superfluous stop shows up in the count.
        ++stops;
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }
    bool running() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    // Copies the handler under the lock and calls it outside. A handler may stop its subscription,
    // which can lead back to stop() on this thread; with the non-recursive mutex still held, that
    // would deadlock. The price is that a copied handler may still run after a stop on another
    // thread.
    void emit(const InputEvent& event) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(event);
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    // Neither this nor duringStart is guarded by the mutex, so set them before the start they are
    // meant to affect.
    int failStarts = 0;
    std::function<void()> duringStart;

private:
    // Guards handler_ only; mutable so that running() can lock it while const.
    mutable std::mutex mutex_;
    Handler handler_;
};

// Collects what a subscription receives.
struct Recorder {
    std::mutex mutex;
    // Tests that read this directly skip the mutex, which is sound only once emitting has ended,
    // as after a join.
    std::vector<InputEvent> events;

    // The returned handler holds a plain pointer to this Recorder, so the Recorder must outlive
    // any call still to come, including one in flight when a stop returns.
    EventTapping::Handler handler() {
        return [this](const InputEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        };
    }
    std::vector<InputEvent::Type> types() {
        std::lock_guard lock(mutex);
        std::vector<InputEvent::Type> out;
        for (const auto& event : events) out.push_back(event.type);
        return out;
    }
};

using T = InputEvent::Type;

// The expected lists in the first test follow this order with the unwanted kinds left out.
const InputEvent everyKind[] = {
    InputEvent::modifiersChanged(Modifier::option, {1, 2}),
    InputEvent::mouseDown({3, 4}),
    InputEvent::mouseMoved({5, 6}),
    InputEvent::keyDown(KeyCode::space, Modifier::option),
    InputEvent::keyUp(KeyCode::space, Modifier::option),
    InputEvent::inputInterrupted(),
};

struct HubFixture : testing::Test {
    // Declared before hub because hub's initialiser uses it. Keeping a reference here also lets
    // tests inspect the source after the hub is gone.
    std::shared_ptr<FakeEventSource> source = std::make_shared<FakeEventSource>();
    std::shared_ptr<InputEventHub> hub = InputEventHub::create(source);
};

TEST_F(HubFixture, EachSubscriptionGetsItsKindsAndEveryoneGetsInterruptions) {
    Recorder dictation, gestures, everything;
    auto keyboard = hub->subscription(EventKinds::keyboardAndClicks);
    auto window = hub->subscription(EventKinds::windowGestures);
    auto all = hub->subscription(EventKinds::all);
    ASSERT_TRUE(keyboard->start(dictation.handler()));
    ASSERT_TRUE(window->start(gestures.handler()));
    ASSERT_TRUE(all->start(everything.handler()));
    for (const auto& event : everyKind) source->emit(event);

    // Clicks arrive here but movement does not; the gesture list below is the reverse.
    EXPECT_EQ(dictation.types(), (std::vector{T::modifiersChanged, T::mouseDown, T::keyDown, T::keyUp, T::inputInterrupted}));
    EXPECT_EQ(gestures.types(), (std::vector{T::modifiersChanged, T::mouseMoved, T::keyDown, T::keyUp, T::inputInterrupted}));
    EXPECT_EQ(everything.events, std::vector<InputEvent>(std::begin(everyKind), std::end(everyKind)));
}

TEST_F(HubFixture, SourceRunsWhileAnySubscriptionIsStarted) {
    test::LogCapture logs;
    Recorder a, b;
    auto first = hub->subscription(EventKinds::keys);
    auto second = hub->subscription(EventKinds::mouse);
    EXPECT_FALSE(hub->isSourceRunning());
    ASSERT_TRUE(first->start(a.handler()));
    ASSERT_TRUE(second->start(b.handler()));
    // The second subscription joins the running source instead of starting it again.
    EXPECT_EQ(source->starts, 1);
    first->stop();
    EXPECT_TRUE(source->running());
    first->stop();  // a second stop changes nothing
    second->stop();
    EXPECT_FALSE(source->running());
    EXPECT_EQ(source->stops, 1);
    // Exactly two messages: the second subscriber's joining and the repeated stop log nothing in
    // this category.
    EXPECT_EQ(logs.messages("input"),
              (std::vector<std::string>{"shared input event hub started", "shared input event hub stopped (no subscribers)"}));

    // The next start brings the source back.
    ASSERT_TRUE(second->start(b.handler()));
    EXPECT_EQ(source->starts, 2);
}

TEST_F(HubFixture, StartingAgainReplacesTheHandlerInPlace) {
    Recorder old, current, other;
    auto subscription = hub->subscription(EventKinds::keys);
    auto later = hub->subscription(EventKinds::keys);
    ASSERT_TRUE(subscription->start(old.handler()));
    ASSERT_TRUE(later->start(other.handler()));
    ASSERT_TRUE(subscription->start(current.handler()));
    // Two, not three: starting again swaps the handler of the existing entry, and the source is
    // not restarted for it.
    EXPECT_EQ(hub->subscriberCount(), 2u);
    EXPECT_EQ(source->starts, 1);

    std::vector<int> order;
    // Order of first registration is kept: the replaced handler still comes first.
    ASSERT_TRUE(subscription->start([&](const InputEvent&) { order.push_back(1); }));
    ASSERT_TRUE(later->start([&](const InputEvent&) { order.push_back(2); }));
    source->emit(InputEvent::keyDown(KeyCode::a, {}));
    EXPECT_EQ(order, (std::vector{1, 2}));
    EXPECT_TRUE(old.events.empty());
}

TEST_F(HubFixture, FailedSourceStartDropsTheSubscriberAndTheNextStartTriesAgain) {
    test::LogCapture logs;
    Recorder recorder;
    auto subscription = hub->subscription(EventKinds::all);
    source->failStarts = 1;
    EXPECT_FALSE(subscription->start(recorder.handler()));
    // The failed subscriber must not linger, or it would be counted although its start returned
    // false.
    EXPECT_EQ(hub->subscriberCount(), 0u);
    EXPECT_FALSE(hub->isSourceRunning());
    EXPECT_EQ(logs.messages("input"), std::vector<std::string>{"shared input event hub failed to start"});

    EXPECT_TRUE(subscription->start(recorder.handler()));
    // The refused attempt counts too, hence 2.
    EXPECT_EQ(source->starts, 2);
    source->emit(InputEvent::mouseDown({1, 1}));
    EXPECT_EQ(recorder.types(), std::vector{T::mouseDown});
}

TEST_F(HubFixture, StopDuringStartWins) {
    Recorder recorder;
    auto subscription = hub->subscription(EventKinds::all);
    // The stop arrives while the registration is still starting the source.
    source->duringStart = [&] { subscription->stop(); };
    // The stop runs on this same thread, inside start, so the hub must not hold a non-recursive
    // lock that stop needs while it starts the source.
    EXPECT_FALSE(subscription->start(recorder.handler()));
    EXPECT_EQ(hub->subscriberCount(), 0u);
    // The fake stores its handler after duringStart has run and then reports success. Only another
    // stop, made after that, can clear it, so the source would be left running if the hub did not
    // look again once its start returned.
    EXPECT_FALSE(source->running());
    source->emit(InputEvent::inputInterrupted());
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(HubFixture, AHandlerMayStopItsOwnSubscription) {
    std::shared_ptr<EventTapping> subscription = hub->subscription(EventKinds::keys);
    int calls = 0;
    ASSERT_TRUE(subscription->start([&](const InputEvent&) {
        ++calls;
        // With the only subscription gone, this stops the source in the middle of its own emit.
        subscription->stop();
    }));
    source->emit(InputEvent::keyDown(KeyCode::a, {}));
    source->emit(InputEvent::keyDown(KeyCode::b, {}));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(source->running());
}

TEST_F(HubFixture, ReleasingStopsWhatRuns) {
    Recorder recorder;
    auto kept = hub->subscription(EventKinds::keys);
    {
        // Leaving the inner scope destroys the subscription without an explicit stop, and that
        // alone must stop the source.
        auto released = hub->subscription(EventKinds::keys);
        ASSERT_TRUE(released->start(recorder.handler()));
    }
    EXPECT_FALSE(source->running());

    ASSERT_TRUE(kept->start(recorder.handler()));
    // The subscription in kept does not keep the hub alive or the source running.
    hub.reset();
    EXPECT_FALSE(source->running());
    // A subscription outliving its hub cannot start; stopping it is harmless.
    EXPECT_FALSE(kept->start(recorder.handler()));
    kept->stop();
}

TEST_F(HubFixture, EventsFlowWhileSubscriptionsComeAndGo) {
    Recorder steady;
    auto always = hub->subscription(EventKinds::all);
    // Started before the thread and never stopped in the loop, so it must see all 20000 events,
    // and the source needs only one start however often the others come and go.
    ASSERT_TRUE(always->start(steady.handler()));
    std::atomic<bool> done{false};
    std::thread tap([&] {
        for (int i = 0; i < 20000; ++i) source->emit(InputEvent::mouseMoved({double(i), 0}));
        done = true;
    });
    int cycles = 0;
    // Outlives the loop: a dispatch that took the list before a stop may still call it.
    Recorder passing;
    // The body runs before done is tested, so there is at least one cycle even if the thread
    // finishes first.
    do {
        auto transient = hub->subscription(EventKinds::mouse);
        EXPECT_TRUE(transient->start(passing.handler()));
        transient->stop();
        ++cycles;
    } while (!done);
    // Join before reading steady.events, which is accessed without its mutex below.
    tap.join();
    EXPECT_EQ(steady.events.size(), 20000u);
    EXPECT_GT(cycles, 0);
    EXPECT_EQ(source->starts, 1);
}

}  // namespace
using namespace input_InputEventHubTests;
}  // namespace quorlane
