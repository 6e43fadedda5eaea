// The X11 event tap on a real X server: synthetic key presses, clicks and relative pointer moves
// (xdotool) must arrive through the hub as the right input events with the right modifier bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/Subprocess.hpp"
#include "input/InputEventHub.hpp"
#include "platform/x11/X11EventTapSource.hpp"
#include "support/LogCapture.hpp"
#include "support/PointerPosition.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace quorlane {

void PrintTo(const InputEvent& event, std::ostream* out) { *out << event.description(); }

namespace e2e {
namespace e2e_InputTapTests {

using namespace std::chrono_literals;
using M = Modifier;
using T = InputEvent::Type;

// What one subscription received, safe to read while the tap thread appends.
class Inbox {
public:
    EventTapping::Handler handler() {
        return [this](const InputEvent& event) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
            }
            arrived_.notify_all();
        };
    }

    // Waits until an event satisfies `match`; the events up to and including it are taken out.
    std::optional<std::vector<InputEvent>> takeThrough(const std::function<bool(const InputEvent&)>& match,
                                                       std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        std::optional<std::vector<InputEvent>> taken;
        arrived_.wait_for(lock, timeout, [&] {
            const auto found = std::find_if(events_.begin(), events_.end(), match);
            if (found == events_.end()) return false;
            taken.emplace(events_.begin(), found + 1);
            events_.erase(events_.begin(), found + 1);
            return true;
        });
        return taken;
    }

    std::vector<InputEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<InputEvent> events_;
};

void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.error;
}

std::vector<T> typesOf(const std::vector<InputEvent>& events) {
    std::vector<T> types;
    for (const auto& event : events) types.push_back(event.type);
    return types;
}

bool isKey(const InputEvent& event) { return event.type == T::keyDown || event.type == T::keyUp; }

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// On an X server of the tests' own: they start the screen saver, add input devices and open the
// window manager's menu, none of which may outlive a test that dies midway on the shared desktop.
class InputTap : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        ASSERT_TRUE(server_.start(true)) << "the tests' own X server did not start";
        onServer_.emplace(server_);
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_NE(display_, nullptr);
        hub_ = InputEventHub::create(std::make_shared<X11EventTapSource>(EventKinds::all));
        gestures_ = hub_->subscription(EventKinds::windowGestures);
        keyboard_ = hub_->subscription(EventKinds::keyboardAndClicks);
        ASSERT_TRUE(gestures_->start(gestureInbox_.handler()));
        ASSERT_TRUE(keyboard_->start(keyboardInbox_.handler()));
    }

    void TearDown() override {
        if (!desktopAvailable()) return;
        // Whatever a failed test left held goes up again.
        run({"xdotool", "keyup", "alt", "super", "ctrl", "shift", "a", "space"});
    }

    Point pointer() const { return test::pointerPosition(display_.get()); }

    PrivateXServer server_;
    std::optional<PrivateXServer::UseDisplay> onServer_;
    DisplayPtr display_;
    std::shared_ptr<InputEventHub> hub_;
    std::shared_ptr<EventTapping> gestures_;
    std::shared_ptr<EventTapping> keyboard_;
    Inbox gestureInbox_;
    Inbox keyboardInbox_;
};

TEST_F(InputTap, ChordThenRelativeMoveArrivesWithTheChordsModifierBits) {
    const M alt = M::option | M::leftOption;
    const M altSuper = alt | M::command | M::leftCommand;
    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "15", "10"});
    xdotool({"keyup", "super", "alt"});

    auto events = gestureInbox_.takeThrough([](const InputEvent& e) {
        return e.type == T::modifiersChanged && e.modifiers.isEmpty();
    });
    ASSERT_TRUE(events) << ::testing::PrintToString(gestureInbox_.all());
    // Modifier keys never become key events; motion is one coalesced mouseMoved (or a few, when
    // xdotool's motion spans more than one batch), all carrying the chord.
    EXPECT_TRUE(std::none_of(events->begin(), events->end(), isKey)) << ::testing::PrintToString(*events);
    std::vector<InputEvent> flags;
    std::vector<InputEvent> moves;
    for (const auto& e : *events) (e.type == T::modifiersChanged ? flags : moves).push_back(e);
    const Point where = pointer();
    ASSERT_EQ(flags.size(), 4u) << ::testing::PrintToString(*events);
    EXPECT_EQ(flags[0].modifiers, alt);
    EXPECT_EQ(flags[1].modifiers, altSuper);
    EXPECT_EQ(flags[1].modifiers.kindsOnly().rawValue(), 0x180000u);  // the default move chord
    EXPECT_EQ(flags[2].modifiers, alt);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back(), InputEvent::mouseMoved(where, altSuper));
    EXPECT_EQ(flags[1].location, flags[0].location);
    // The pointer moved by the relative amount between the chord and the release.
    EXPECT_EQ(flags[3].location, where);
    EXPECT_EQ(where.x - flags[0].location.x, 15);
    EXPECT_EQ(where.y - flags[0].location.y, 10);

    // The keyboard subscription saw the modifier changes but no motion.
    const auto keyboard = keyboardInbox_.takeThrough([](const InputEvent& e) {
        return e.type == T::modifiersChanged && e.modifiers.isEmpty();
    });
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(typesOf(*keyboard), std::vector<T>(4, T::modifiersChanged));
}

TEST_F(InputTap, KeysCarryTheStoredKeyCodesAndHeldModifiers) {
    const M ctrl = M::control | M::leftControl;
    xdotool({"key", "ctrl+space"});
    xdotool({"key", "a", "b", "c", "t", "u", "apostrophe", "Escape"});
    auto events = keyboardInbox_.takeThrough([](const InputEvent& e) {
        return e.type == T::keyUp && e.key == KeyCode::escape;
    });
    ASSERT_TRUE(events) << ::testing::PrintToString(keyboardInbox_.all());
    ASSERT_GE(events->size(), 4u);
    EXPECT_EQ((*events)[0].type, T::modifiersChanged);
    EXPECT_EQ((*events)[0].modifiers, ctrl);
    EXPECT_EQ((*events)[1], InputEvent::keyDown(KeyCode::space, ctrl));
    // xdotool lets go of the keys in the order it pressed them.
    EXPECT_EQ((*events)[2], InputEvent::modifiersChanged({}, (*events)[0].location));
    EXPECT_EQ((*events)[3], InputEvent::keyUp(KeyCode::space, {}));

    std::vector<std::uint16_t> pressed;
    for (const auto& e : *events)
        if (e.type == T::keyDown && e.modifiers.isEmpty()) pressed.push_back(e.key.rawValue);
    const std::vector<std::uint16_t> expected{KeyCode::a.rawValue, KeyCode::b.rawValue, KeyCode::c.rawValue,
                                              KeyCode::t.rawValue, KeyCode::u.rawValue, KeyCode::quote.rawValue,
                                              KeyCode::escape.rawValue};
    EXPECT_EQ(pressed, expected);
}

TEST_F(InputTap, WheelIsNotAClick) {
    // Left and "back" buttons: a right or middle click on the desktop would open the window
    // manager's menu, which grabs the keyboard.
    xdotool({"click", "4"});
    xdotool({"click", "5"});
    xdotool({"click", "1"});
    const auto events = keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::mouseDown; });
    ASSERT_TRUE(events);
    EXPECT_EQ(typesOf(*events), std::vector{T::mouseDown});
    EXPECT_EQ(events->back().location, pointer());
    xdotool({"click", "6"});
    xdotool({"click", "7"});
    xdotool({"click", "8"});
    EXPECT_EQ(typesOf(keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::mouseDown; }).value_or(
                  std::vector<InputEvent>{})),
              std::vector{T::mouseDown});
    // The gesture subscription does not listen for clicks.
    EXPECT_TRUE(gestureInbox_.all().empty()) << ::testing::PrintToString(gestureInbox_.all());
}

TEST_F(InputTap, AMenuGrabWithholdsNothing) {
    // openbox's root menu grabs keyboard and pointer, as every popup menu and drag does.
    xdotool({"mousemove", "5", "995"});
    xdotool({"click", "3"});
    const auto grabbedElsewhere = [&] {
        const int result =
            XGrabKeyboard(display_.get(), DefaultRootWindow(display_.get()), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (result == GrabSuccess) XUngrabKeyboard(display_.get(), CurrentTime);
        XSync(display_.get(), False);
        return result == AlreadyGrabbed;
    };
    ASSERT_TRUE(waitUntil(grabbedElsewhere, 5s)) << "the menu did not open";

    xdotool({"key", "a"});
    const auto typed = keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::keyUp; });
    ASSERT_TRUE(typed) << ::testing::PrintToString(keyboardInbox_.all());
    EXPECT_EQ(typesOf(*typed), (std::vector{T::mouseDown, T::keyDown, T::keyUp}));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitUntil([&] { return !grabbedElsewhere(); }, 5s));
    ASSERT_TRUE(keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::keyUp; }));

    // A modifier-only hold afterwards starts and ends as ever, and nothing was interrupted.
    xdotool({"keydown", "ctrl"});
    xdotool({"keyup", "ctrl"});
    const auto held = keyboardInbox_.takeThrough(
        [](const InputEvent& e) { return e.type == T::modifiersChanged && e.modifiers.isEmpty(); });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->front(), InputEvent::modifiersChanged(M::control | M::leftControl, held->front().location));
    for (const auto& e : gestureInbox_.all()) EXPECT_NE(e.type, T::inputInterrupted);
}

TEST_F(InputTap, KeysAreWithheldWhileTheScreenSaverIsActive) {
    XForceScreenSaver(display_.get(), ScreenSaverActive);
    XSync(display_.get(), False);
    // The screen saver's own notice interrupts, before any key.
    ASSERT_TRUE(keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::inputInterrupted; }))
        << ::testing::PrintToString(keyboardInbox_.all());
    XForceScreenSaver(display_.get(), ScreenSaverReset);
    XSync(display_.get(), False);

    xdotool({"key", "c"});
    const auto after = keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::keyUp; });
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, (std::vector{InputEvent::keyDown(KeyCode::c, {}), InputEvent::keyUp(KeyCode::c, {})}));
}

TEST_F(InputTap, AChordPressedWithTheFirstMotionIsPlacedWhereItWasPressed) {
    // Chord and motion sent in one write, so the tap most likely drains them together.
    xdotool({"mousemove", "400", "400"});
    const Point start = pointer();
    Display* d = display_.get();
    const auto alt = XKeysymToKeycode(d, XStringToKeysym("Alt_L"));
    const auto super = XKeysymToKeycode(d, XStringToKeysym("Super_L"));
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeKeyEvent(d, super, True, CurrentTime);
    for (int i = 0; i < 10; ++i) XTestFakeRelativeMotionEvent(d, 10, 5, CurrentTime);
    XTestFakeKeyEvent(d, super, False, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XSync(d, False);
    const auto events = gestureInbox_.takeThrough(
        [](const InputEvent& e) { return e.type == T::modifiersChanged && e.modifiers.isEmpty(); });
    ASSERT_TRUE(events) << ::testing::PrintToString(gestureInbox_.all());
    std::optional<InputEvent> chord;
    std::optional<InputEvent> lastMove;
    for (const auto& e : *events) {
        if (e.type == T::modifiersChanged && e.modifiers.kindsOnly() == (M::option | M::command)) chord = e;
        if (e.type == T::mouseMoved) lastMove = e;
    }
    ASSERT_TRUE(chord && lastMove) << ::testing::PrintToString(*events);
    EXPECT_EQ(chord->location, start);
    EXPECT_EQ(lastMove->location, (Point{start.x + 100, start.y + 50}));
}

TEST_F(InputTap, DeviceHierarchyChangesInterrupt) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    ASSERT_TRUE(XQueryExtension(display_.get(), "XInputExtension", &opcode, &event, &error));
    std::string name = "quorlane-e2e";
    XIAnyHierarchyChangeInfo add{};
    add.add.type = XIAddMaster;
    add.add.name = name.data();
    add.add.send_core = True;
    add.add.enable = True;
    ASSERT_EQ(XIChangeHierarchy(display_.get(), &add, 1), Success);
    XSync(display_.get(), False);
    ASSERT_TRUE(gestureInbox_.takeThrough([](const InputEvent& e) { return e.type == T::inputInterrupted; }));
    ASSERT_TRUE(keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::inputInterrupted; }));

    // Remove the new master pair again.
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_.get(), XIAllMasterDevices, &count);
    std::optional<int> added;
    for (int i = 0; i < count; ++i)
        if (std::string(devices[i].name) == name + " pointer") added = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    ASSERT_TRUE(added);
    XIAnyHierarchyChangeInfo remove{};
    remove.remove.type = XIRemoveMaster;
    remove.remove.deviceid = *added;
    remove.remove.return_mode = XIFloating;
    EXPECT_EQ(XIChangeHierarchy(display_.get(), &remove, 1), Success);
    XSync(display_.get(), False);
    EXPECT_TRUE(gestureInbox_.takeThrough([](const InputEvent& e) { return e.type == T::inputInterrupted; }));

    // Input still flows afterwards.
    xdotool({"key", "space"});
    EXPECT_TRUE(keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::keyUp; }));
}

TEST_F(InputTap, AHandlerOnTheTapThreadMayStopTheTap) {
    keyboard_->stop();
    gestures_->stop();
    EXPECT_FALSE(hub_->isSourceRunning());

    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    auto self = hub_->subscription(EventKinds::keys);
    ASSERT_TRUE(self->start([&](const InputEvent&) {
        self->stop();  // the last subscriber: this stops the tap from its own thread
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        stopped.notify_all();
    }));
    xdotool({"key", "a"});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(stopped.wait_for(lock, 5s, [&] { return done; }));
    }
    EXPECT_FALSE(hub_->isSourceRunning());

    // A fresh start opens a new connection.
    ASSERT_TRUE(keyboard_->start(keyboardInbox_.handler()));
    xdotool({"key", "b"});
    EXPECT_TRUE(keyboardInbox_.takeThrough([](const InputEvent& e) { return e.type == T::keyDown && e.key == KeyCode::b; }));
}

TEST(InputTapStart, FailsCleanlyWithoutADisplay) {
    QUORLANE_REQUIRE_DESKTOP();
    test::LogCapture logs;
    const std::string saved = environment("DISPLAY");
    unsetenv("DISPLAY");
    auto hub = InputEventHub::create(std::make_shared<X11EventTapSource>());
    auto subscription = hub->subscription(EventKinds::all);
    const bool started = subscription->start([](const InputEvent&) {});
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_FALSE(started);
    EXPECT_EQ(logs.messages("input"), (std::vector<std::string>{"XInput2 event tap failed — DISPLAY is not set",
                                                                "shared input event hub failed to start"}));

    X11EventTapSource nowhere(EventKinds::all, ":4242");
    EXPECT_FALSE(nowhere.start([](const InputEvent&) {}));
    EXPECT_FALSE(nowhere.isRunning());
    EXPECT_EQ(logs.messages("input").back(), "XInput2 event tap failed — cannot open X display \":4242\"");
}

// The threads of this process named `name`.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

TEST(InputTapStart, ATapStoppedByItsOwnHandlerIsJoinedBeforeTheSourceIsGone) {
    QUORLANE_REQUIRE_DESKTOP();
    auto tap = std::make_unique<X11EventTapSource>(EventKinds::keys);
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    ASSERT_TRUE(tap->start([&, source = tap.get()](const InputEvent&) {
        source->stop();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        stopped.notify_all();
        // Still on the tap thread for a while: whoever releases the source waits for it.
        std::this_thread::sleep_for(100ms);
    }));
    EXPECT_EQ(threadsNamed("q.eventtap"), 1);
    xdotool({"key", "a"});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(stopped.wait_for(lock, 5s, [&] { return done; }));
    }
    tap.reset();
    EXPECT_EQ(threadsNamed("q.eventtap"), 0);
}

TEST(InputTapStart, ALostXServerEndsTheTapButNotTheProcess) {
    QUORLANE_REQUIRE_DESKTOP();
    test::LogCapture logs;
    // A server of the test's own, so that it can go away.
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    const std::string display = server.display();

    Inbox inbox;
    X11EventTapSource tap(EventKinds::all, display);
    ASSERT_TRUE(tap.start(inbox.handler()));
    server.server().stop();
    EXPECT_TRUE(inbox.takeThrough([](const InputEvent& e) { return e.type == T::inputInterrupted; }));
    EXPECT_TRUE(waitUntil([&] { return !tap.isRunning(); }, 5s));
    const auto messages = logs.messages("input");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "event tap lost its X connection"), messages.end());
    // Starting again tries a new connection, which fails cleanly.
    EXPECT_FALSE(tap.start(inbox.handler()));
    tap.stop();
}

}  // namespace
using namespace e2e_InputTapTests;
}  // namespace e2e
}  // namespace quorlane
