// The window manager on a real X server: a real window (xmessage, managed by openbox) is moved
// by the move chord and relative pointer moves, resized with the resize chord and snapped into
// the left half of the usable frame; a window that vanishes mid-gesture is survived. Geometry is
// checked against the window manager's own frame window, not through the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "input/InputEventHub.hpp"
#include "platform/x11/X11Displays.hpp"
#include "platform/x11/X11EventTapSource.hpp"
#include "platform/x11/X11WindowController.hpp"
#include "platform/x11/X11WindowEnumerator.hpp"
#include "platform/x11/X11WindowFocuser.hpp"
#include "support/DesktopProcess.hpp"
#include "support/LogCapture.hpp"
#include "windows/WindowManagerEngine.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <signal.h>
#include <sys/types.h>

namespace quorlane::e2e {
namespace e2e_WindowManagerTests {

using namespace std::chrono_literals;

// unique_ptr runs its deleter only on a non-null pointer, so a display that failed to open is
// never passed to XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Each call runs one xdotool command to its end, but the X server keeps the key state in between:
// a keydown stays in force until a later keyup. ASSERT_EQ leaves only this helper, so after a
// failed command the calling test goes on.
void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.error;
}

// Coordinates are cut to whole pixels, so a frame at 300.5,200 prints as 300,200 and a mismatch
// smaller than a pixel does not show in a failure message.
std::string describe(const Rect& r) {
    return std::to_string(int(r.origin.x)) + "," + std::to_string(int(r.origin.y)) + " " +
           std::to_string(int(r.size.width)) + "x" + std::to_string(int(r.size.height));
}

// Origin and size are compared one by one and the limit is inclusive: with the default of 2, an x
// of 302 matches 300 and 303 does not. A tolerance of 0 asks for equal values.
bool near(const Rect& a, const Rect& b, double tolerance = 2) {
    return std::abs(a.origin.x - b.origin.x) <= tolerance && std::abs(a.origin.y - b.origin.y) <= tolerance &&
           std::abs(a.size.width - b.size.width) <= tolerance && std::abs(a.size.height - b.size.height) <= tolerance;
}

// Keeps a run's real figures where the test log does: in the test's XML record and in
// artifacts/e2e-figures.log, one line per figure.
void recordFigures(const std::string& name, const std::string& figures) {
    ::testing::Test::RecordProperty(name, figures);
    const std::filesystem::path directory = QUORLANE_ARTIFACT_DIR;
    // The error_code overload does not throw. If the directory cannot be made, the stream below
    // stays closed and its output is dropped, so a missing log does not fail a test.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    // Append mode lets figures from several tests and runs gather in one file.
    std::ofstream log(directory / "e2e-figures.log", std::ios::app);
    // GoogleTest returns null here when no test is running; the line is then labelled "?".
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    log << (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("?")) << " " << name << ": "
        << figures << "\n";
}

// GoogleTest builds a fresh fixture for each test, so each has its own hub, engine and preview
// list. display_ is the tests' own X connection, used to read geometry and inject events, while
// the engine works through the hub and window controller it is given. The preview list is the only
// data the engine's callback and the test body share.
class WindowManagerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_NE(display_, nullptr);
        hub_ = InputEventHub::create(std::make_shared<X11EventTapSource>(EventKinds::all));
        auto runtime = WindowManagerEngine::Runtime::production();
        // The move test reads the engine's profiler summary at its end, so this is set before the
        // runtime is handed to create().
        runtime.profiling = true;
        engine_ = WindowManagerEngine::create(WindowManagerSettings::defaultValue(),
                                              hub_->subscription(EventKinds::windowGestures),
                                              std::make_shared<X11WindowController>(), X11Displays::readSnapshot(),
                                              runtime);
        // Registered before start(), so the list holds the changes from the first gesture on. An
        // entry with a value is a shown zone, an empty entry a hidden preview; the tests rely on
        // that order.
        engine_->setOnPendingZoneChanged([this](const std::optional<ZonePreview>& preview) {
            std::lock_guard lock(mutex_);
            previews_.push_back(preview);
        });
        ASSERT_TRUE(engine_->start());
    }

    void TearDown() override {
        if (!desktopAvailable()) return;
        // A failed ASSERT can leave a test while its chord is still down. Key state belongs to the
        // X server and outlives the test, so the modifiers the gestures use are released here.
        run({"xdotool", "keyup", "alt", "super", "ctrl"});
        // GoogleTest runs TearDown even when SetUp failed part-way, so the engine may not exist.
        // It is stopped here because its callback uses mutex_ and previews_, which are destroyed
        // before engine_: members go in reverse order of declaration.
        if (engine_) engine_->stop();
    }

    // Starts an xmessage whose WM_CLASS instance is `name` and waits until openbox manages it.
    std::optional<Window> openWindow(const std::string& name, std::optional<Subprocess>& process) {
        auto started = Subprocess::start(
            {"xmessage", "-name", name, "-title", "Quorlane test " + name, "-geometry", "420x260+300+200",
             "Quorlane window-manager test"},
            Subprocess::Options{false, true});
        EXPECT_TRUE(started) << started.error();
        if (!started) return std::nullopt;
        // The caller's optional takes over the process before the wait, so it owns the process
        // even when the window never appears and nullopt is returned.
        process.emplace(std::move(*started));
        std::optional<Window> found;
        // Being listed is not enough: the frame must also be readable. frameOf returns an empty
        // rectangle on failure, which the width test turns into another round of polling.
        const bool managed = waitUntil(
            [&] {
                found = clientNamed(name);
                return found && frameWindow(*found) && frameOf(*found).size.width > 0;
            },
            5s);
        EXPECT_TRUE(managed) << "xmessage " << name << " did not appear";
        if (!managed) return std::nullopt;
        settle(*found);
        return found;
    }

    // Looks through the list of managed windows that the window manager publishes on the root
    // window, and returns the first whose WM_CLASS instance equals the name. A window that exists
    // but is not yet managed is therefore not found.
    std::optional<Window> clientNamed(const std::string& name) {
        Display* d = display_.get();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // An absent property still gives Success, with null data, so both are checked. The length
        // is counted in 32-bit units, which makes 1024 the largest number of windows read.
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &count, &remaining, &data) != Success ||
            !data)
            return std::nullopt;
        std::optional<Window> match;
        // Xlib hands out 32-bit property items as an array of C longs, eight bytes each on 64-bit
        // Linux. Window is an unsigned long, so the cast steps through them correctly; a 32-bit
        // type would not.
        const auto* clients = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count && !match; ++i) {
            XClassHint hint{};
            if (!XGetClassHint(d, clients[i], &hint)) continue;
            if (hint.res_name && name == hint.res_name) match = clients[i];
            // Xlib allocates the two strings separately, so each is freed here, after the name
            // comparison and also for windows that do not match.
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        XFree(data);
        return match;
    }

    // The window manager's decoration window around a client: the root's child above it.
    std::optional<Window> frameWindow(Window client) {
        // Climbs from the client towards the root. With a client inside frame F, the first pass
        // finds F as parent, the second finds that F's parent is the root and returns F. A client
        // without a decoration window is returned itself. The loop gives up after eight levels.
        Display* d = display_.get();
        Window current = client;
        for (int i = 0; i < 8; ++i) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, current, &root, &parent, &children, &count)) return std::nullopt;
            // XQueryTree always offers the child list too; only the parent is wanted, but the list
            // has to be freed. It is null for a window without children.
            if (children) XFree(children);
            if (parent == root) return current;
            current = parent;
        }
        return std::nullopt;
    }

    // The real outer frame: the decoration window's geometry, borders included.
    Rect frameOf(Window client) {
        const auto frame = frameWindow(client);
        // An empty rectangle stands for "could not be read". Callers poll on it: it has no width
        // and does not match the frame they expect.
        if (!frame) return {};
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        // This waits for the X server, not for the window manager, whose reaction comes later in
        // its own time. That is why the tests poll for a frame instead of reading it once.
        XSync(display_.get(), False);
        if (!XGetGeometry(display_.get(), *frame, &root, &x, &y, &width, &height, &border, &depth)) return {};
        // X reports width and height without the border, while x and y give the border's outer
        // corner. Width 420 with a border of 1 is thus 422 outside. The frame is a child of the
        // root, so x and y are already screen coordinates.
        return Rect{{double(x), double(y)}, {double(width + 2 * border), double(height + 2 * border)}};
    }

    // Waits until the window manager is done placing the window: two readings one interval apart
    // agree.
    void settle(Window client) {
        Rect previous;
        // The result is not checked: a window still changing after two seconds is simply used as
        // it is, and the test's own expectations decide.
        waitUntil(
            [&] {
                const Rect now = frameOf(client);
                // The width test keeps two failed readings, both empty, from counting as
                // agreement.
                const bool same = now == previous && now.size.width > 0;
                previous = now;
                return same;
            },
            2s, 50ms);
    }

    // The client area grown by _NET_FRAME_EXTENTS, read directly.
    Rect clientPlusExtents(Window client) {
        Display* d = display_.get();
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        Window child = 0;
        // XGetGeometry gives a position relative to the parent, which is the decoration window
        // here. XTranslateCoordinates then overwrites x and y with the client's place on the root.
        if (!XGetGeometry(d, client, &root, &x, &y, &width, &height, &border, &depth) ||
            !XTranslateCoordinates(d, client, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            return {};
        // Zeros remain when the property is absent, and the result is then the bare client area.
        long extents[4] = {0, 0, 0, 0};
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, client, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, AnyPropertyType,
                               &type, &format, &count, &remaining, &data) == Success &&
            data) {
            for (unsigned long i = 0; i < count && i < 4; ++i) extents[i] = reinterpret_cast<const long*>(data)[i];
            XFree(data);
        }
        // The extents come as left, right, top, bottom. A 420x260 client at 301,220 with extents
        // 1, 1, 20, 5 gives 300,200 422x285.
        return Rect{{double(x - extents[0]), double(y - extents[2])},
                    {double(width + extents[0] + extents[1]), double(height + extents[2] + extents[3])}};
    }

    void pointAt(Point p) { xdotool({"mousemove", std::to_string(int(p.x)), std::to_string(int(p.y))}); }

    Point centreOf(const Rect& r) { return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}; }

    // Polls for up to five seconds with near's default tolerance. The latest reading is left in
    // last, so a failure message can show where the window really ended up.
    bool frameBecomes(Window client, const Rect& expected, Rect& last) {
        return waitUntil(
            [&] {
                last = frameOf(client);
                return near(last, expected);
            },
            5s);
    }

    // Hands out a copy, so the caller can walk it without the lock. The list only grows, so a
    // caller that has seen it non-empty may take back() from a later copy.
    std::vector<std::optional<ZonePreview>> previews() {
        std::lock_guard lock(mutex_);
        return previews_;
    }

    DisplayPtr display_;
    std::shared_ptr<InputEventHub> hub_;
    std::shared_ptr<WindowManagerEngine> engine_;
    std::mutex mutex_;
    std::vector<std::optional<ZonePreview>> previews_;
};

// Three gestures run in a row on one window, and the resize is expected to start from the moved
// frame. A start at 300,200 becomes 360,240 after steps of 40,30 and 20,10; the resize then keeps
// that origin and adds 50x40 to the size.
TEST_F(WindowManagerE2E, MoveResizeAndSnapARealWindow) {
    std::optional<Subprocess> process;
    const auto client = openWindow("quorlane-wm-move", process);
    ASSERT_TRUE(client);
    const Rect start = frameOf(*client);
    pointAt(centreOf(start));

    // Move: Alt+Super and relative pointer moves.
    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "40", "30"});
    xdotool({"mousemove_relative", "--", "20", "10"});
    Rect last;
    const Rect moved{{start.origin.x + 60, start.origin.y + 40}, start.size};
    EXPECT_TRUE(frameBecomes(*client, moved, last)) << "moved to " << describe(last) << ", want " << describe(moved);
    xdotool({"keyup", "super", "alt"});

    // Resize: Ctrl+Super moves the bottom-right corner.
    xdotool({"keydown", "ctrl", "super"});
    xdotool({"mousemove_relative", "--", "50", "40"});
    const Rect resized{moved.origin, {moved.size.width + 50, moved.size.height + 40}};
    EXPECT_TRUE(frameBecomes(*client, resized, last)) << "resized to " << describe(last) << ", want " << describe(resized);
    xdotool({"keyup", "super", "ctrl"});

    // Snap: carry it into the left edge band and let go.
    const auto screens = X11Displays::readSnapshot();
    ASSERT_FALSE(screens.displays.empty());
    // Read afresh rather than taken from the expected frame, which the real one may miss by up to
    // two pixels.
    const Point here = centreOf(frameOf(*client));
    const auto display = screens.display(here, std::nullopt, 0);
    ASSERT_TRUE(display);
    xdotool({"keydown", "alt", "super"});
    // The distance is negative when carrying the window to the left; "--" keeps xdotool from
    // taking it for an option.
    xdotool({"mousemove_relative", "--", std::to_string(int(display->frame.minX() + 5 - here.x)), "0"});
    // The keys go up only after a zone has been announced. Releasing earlier could end the gesture
    // before the engine has handled the motion.
    ASSERT_TRUE(waitUntil([&] { return !previews().empty(); }, 5s));
    xdotool({"keyup", "super", "alt"});
    const Rect usable = display->usableFrame;
    const Rect leftHalf{usable.origin, {usable.size.width / 2, usable.size.height}};
    EXPECT_TRUE(frameBecomes(*client, leftHalf, last)) << "snapped to " << describe(last) << ", want " << describe(leftHalf);
    // openbox gives the frame its new box before it resizes the client inside it.
    EXPECT_TRUE(waitUntil([&] { return near(clientPlusExtents(*client), leftHalf); }, 5s))
        << describe(clientPlusExtents(*client));
    // The second entry is the hidden preview that follows the release. Waiting for it makes
    // front() the shown zone and back() the empty one.
    ASSERT_TRUE(waitUntil([&] { return previews().size() >= 2; }, 5s));
    const auto shown = previews();
    ASSERT_TRUE(shown.front());
    EXPECT_EQ(shown.front()->zone, SnapZone::leftHalf);
    // The preview is the engine's own calculation, so it must match exactly; the real window above
    // is allowed two pixels.
    EXPECT_EQ(shown.front()->frame, leftHalf);
    EXPECT_FALSE(shown.back());

    // The real figures of this run: write latency and coalescing.
    const auto summary = engine_->profilerSummaryForSelfTest();
    ASSERT_TRUE(summary);
    recordFigures("liveWrites", *summary);
}

TEST_F(WindowManagerE2E, AChordGestureWorksRightAfterAPopupMenu) {
    std::optional<Subprocess> process;
    const auto client = openWindow("quorlane-wm-menu", process);
    ASSERT_TRUE(client);
    // openbox's root menu grabs keyboard and pointer, as any popup menu does; a key typed in it
    // and closing it must leave the chord working.
    pointAt({5, 995});
    xdotool({"click", "3"});
    // Tries to grab the keyboard itself: AlreadyGrabbed means another client, here the menu, holds
    // it. A successful try has taken the keyboard, so it is given back at once, and XSync makes
    // sure the server has done so before the next xdotool call sends keys.
    const auto menuOpen = [&] {
        const int result = XGrabKeyboard(display_.get(), DefaultRootWindow(display_.get()), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        if (result == GrabSuccess) XUngrabKeyboard(display_.get(), CurrentTime);
        XSync(display_.get(), False);
        return result == AlreadyGrabbed;
    };
    ASSERT_TRUE(waitUntil(menuOpen, 5s));
    xdotool({"key", "Down"});
    xdotool({"key", "Escape"});
    // The chord must not start while the menu still holds the keyboard, so the test waits until a
    // grab attempt no longer reports it as taken.
    ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }, 5s));

    const Rect start = frameOf(*client);
    pointAt(centreOf(start));
    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "35", "25"});
    Rect last;
    const Rect moved{{start.origin.x + 35, start.origin.y + 25}, start.size};
    EXPECT_TRUE(frameBecomes(*client, moved, last)) << "moved to " << describe(last) << ", want " << describe(moved);
    xdotool({"keyup", "super", "alt"});
}

TEST_F(WindowManagerE2E, AChordPressedTogetherWithMotionMovesTheFullDistance) {
    std::optional<Subprocess> process;
    const auto client = openWindow("quorlane-wm-batch", process);
    ASSERT_TRUE(client);
    Display* d = display_.get();
    const auto alt = XKeysymToKeycode(d, XStringToKeysym("Alt_L"));
    const auto super = XKeysymToKeycode(d, XStringToKeysym("Super_L"));
    Rect expected = frameOf(*client);
    // Realistic chord cycles: chord and motion in one write, so the tap drains them together.
    for (int cycle = 0; cycle < 5; ++cycle) {
        // Puts the pointer back on the window before each cycle, since the gesture acts on the
        // window beneath it.
        pointAt(centreOf(expected));
        XTestFakeKeyEvent(d, alt, True, CurrentTime);
        XTestFakeKeyEvent(d, super, True, CurrentTime);
        // Four steps of 5,3 add up to the 20,12 expected below; losing the steps that arrive along
        // with the chord would leave the window short.
        for (int i = 0; i < 4; ++i) XTestFakeRelativeMotionEvent(d, 5, 3, CurrentTime);
        // Xlib buffers the fake events; this call sends them together and waits until the server
        // has processed them.
        XSync(d, False);
        expected.origin.x += 20;
        expected.origin.y += 12;
        Rect last;
        EXPECT_TRUE(frameBecomes(*client, expected, last))
            << "cycle " << cycle << ": moved to " << describe(last) << ", want " << describe(expected);
        XTestFakeKeyEvent(d, super, False, CurrentTime);
        XTestFakeKeyEvent(d, alt, False, CurrentTime);
        XSync(d, False);
        // Starting the next cycle from the real frame keeps deviations within the tolerance from
        // adding up over the five cycles.
        expected = frameOf(*client);
    }
}

TEST_F(WindowManagerE2E, AWindowManagerThatStopsAnsweringDoesNotStallTheEngine) {
    std::optional<Subprocess> process;
    const auto client = openWindow("quorlane-wm-hung", process);
    ASSERT_TRUE(client);
    const auto openbox = test::desktopProcess("openbox");
    ASSERT_TRUE(openbox) << "cannot find this desktop's openbox";
    const auto screens = X11Displays::readSnapshot();
    ASSERT_FALSE(screens.displays.empty());
    const Rect start = frameOf(*client);
    const Point centre = centreOf(start);
    const auto display = screens.display(centre, std::nullopt, 0);
    ASSERT_TRUE(display);

    // Everything that needs a working window manager, such as opening the window and reading its
    // settled frame, has been done before this point.
    ASSERT_EQ(kill(*openbox, SIGSTOP), 0);
    // An ASSERT below returns from the test at once. The destructor still resumes openbox then;
    // left stopped, it would manage no window for the tests that follow. After the normal path it
    // signals a second time, which does nothing to a running process.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{*openbox};

    // A snap ends in a verified write, which no stopped window manager confirms.
    pointAt(centre);
    xdotool({"keydown", "alt", "super"});
    // The pointer stands on the window's centre, so this takes it to five pixels inside the
    // display's left edge: with the edge at 0 and a centre at 510, the step is -505.
    xdotool({"mousemove_relative", "--", std::to_string(int(display->frame.minX() + 5 - centre.x)), "0"});
    // The newest entry must hold a zone, so that the empty entry awaited after the release can
    // only come from hiding this preview.
    ASSERT_TRUE(waitUntil([&] { return !previews().empty() && previews().back(); }, 5s));
    // Taken before the keyup command, so the recorded figure includes the time xdotool takes to
    // run and the polling delay of the wait.
    const auto released = std::chrono::steady_clock::now();
    xdotool({"keyup", "super", "alt"});
    // The preview is hidden after the verified write while the window manager is still stopped:
    // the queue moved on without its answer. How long the write held the queue (its budget, not
    // the confirmation time) is bench/HungWindowManagerWriteBench's figure.
    ASSERT_TRUE(waitUntil([&] { return !previews().back(); }, 5s)) << "the queue waits for the stopped window manager";
    const auto hiddenAfter =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
    recordFigures("hungWindowManagerReleaseToHiddenPreviewMs", std::to_string(hiddenAfter));

    // Resumed, the window manager carries out what was asked while it was stopped.
    kill(*openbox, SIGCONT);
    const Rect usable = display->usableFrame;
    const Rect leftHalf{usable.origin, {usable.size.width / 2, usable.size.height}};
    Rect last;
    EXPECT_TRUE(frameBecomes(*client, leftHalf, last)) << "snapped to " << describe(last) << ", want " << describe(leftHalf);
}

TEST_F(WindowManagerE2E, AMaximisedWindowLeavesThatStateAndKeepsItsFrameWhenMoved) {
    std::optional<Subprocess> process;
    const auto client = openWindow("quorlane-wm-maximised", process);
    ASSERT_TRUE(client);
    Display* d = display_.get();
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    const Rect ordinary = frameOf(*client);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *client;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = long(vertical);
    event.xclient.data.l[2] = long(horizontal);
    event.xclient.data.l[3] = 2;
    // A state change of a managed window is requested with a message to the root window. The
    // redirect and notify masks are what deliver it to the window manager; one message carries
    // both directions, so they change together.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
    const auto maximised = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d, *client, state, 0, 64, False, AnyPropertyType, &type, &format, &count, &remaining,
                               &data) == Success &&
            data) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            // Either direction counts as maximised, so the final check passes only when both are
            // gone.
            for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == vertical || atoms[i] == horizontal;
            XFree(data);
        }
        return found;
    };
    // openbox publishes the state before it gives the window the maximised frame.
    ASSERT_TRUE(waitUntil([&] { return maximised() && frameOf(*client) != ordinary; }, 5s));
    settle(*client);
    const Rect start = frameOf(*client);

    pointAt(centreOf(start));
    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "30", "20"});
    Rect last;
    // The size is that of the maximised frame, not of the ordinary one: leaving the state must not
    // make the window jump back to its earlier size.
    const Rect moved{{start.origin.x + 30, start.origin.y + 20}, start.size};
    EXPECT_TRUE(frameBecomes(*client, moved, last)) << "moved to " << describe(last) << ", want " << describe(moved);
    xdotool({"keyup", "super", "alt"});
    EXPECT_FALSE(maximised());
}

TEST_F(WindowManagerE2E, AWindowThatVanishesMidGestureIsSurvived) {
    // Created before the gesture so that the cancellation message falls within the capture.
    test::LogCapture log;
    std::optional<Subprocess> doomed;
    const auto client = openWindow("quorlane-wm-doomed", doomed);
    ASSERT_TRUE(client);
    const Rect start = frameOf(*client);
    pointAt(centreOf(start));
    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "10", "0"});
    // The gesture holds the window once it has moved it; a window gone before the tap's events
    // reach the engine is never picked, and then nothing fails.
    Rect last;
    const Rect moved{{start.origin.x + 10, start.origin.y}, start.size};
    ASSERT_TRUE(frameBecomes(*client, moved, last)) << "moved to " << describe(last);
    doomed->stop();
    // Ending the process is not enough: the steps below are meant for a window the window manager
    // has already dropped from its list.
    ASSERT_TRUE(waitUntil([&] { return !clientNamed("quorlane-wm-doomed"); }, 5s));
    // Every further step fails to write; the third failure in a row ends the gesture.
    const auto cancelled = [&] {
        // The whole message is compared, so a different failure count or reason does not pass.
        const auto lines = log.messages("engine");
        return std::find(lines.begin(), lines.end(),
                         "gesture cancelled after 3 consecutive window commit failures: rejected") != lines.end();
    };
    // Sends one small motion at a time until the cancellation is logged. The bound of 200 ends the
    // loop when it never comes, after at most 400,200 pixels of requested motion.
    for (int i = 0; i < 200 && !cancelled(); ++i) xdotool({"mousemove_relative", "--", "2", "1"});
    // The keys go up before the next window opens, so that its move begins with a new chord and
    // not with what is left of the cancelled gesture.
    xdotool({"keyup", "super", "alt"});
    EXPECT_TRUE(cancelled()) << log.all();

    // The engine goes on working with the next window.
    std::optional<Subprocess> next;
    const auto other = openWindow("quorlane-wm-after", next);
    ASSERT_TRUE(other);
    const Rect otherStart = frameOf(*other);
    pointAt(centreOf(otherStart));
    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "25", "15"});
    const Rect otherMoved{{otherStart.origin.x + 25, otherStart.origin.y + 15}, otherStart.size};
    EXPECT_TRUE(frameBecomes(*other, otherMoved, last)) << "moved to " << describe(last);
    xdotool({"keyup", "super", "alt"});
}

TEST_F(WindowManagerE2E, ListsMinimisesAndRaisesWindowsForWindowSearch) {
    std::optional<Subprocess> first;
    std::optional<Subprocess> second;
    // Opening order matters: the second window is expected on top, so the listing must name it
    // first.
    const auto back = openWindow("quorlane-ws-back", first);
    const auto front = openWindow("quorlane-ws-front", second);
    ASSERT_TRUE(back && front);

    X11WindowEnumerator enumerator;
    // Lists the windows anew on each call, so a result shows the state at that moment; copies
    // taken earlier do not change.
    const auto find = [&](Window client) -> std::optional<WindowInfo> {
        for (const auto& info : enumerator.windows())
            if (info.windowID == client) return info;
        return std::nullopt;
    };
    const auto listed = enumerator.windows();
    std::vector<std::uint32_t> order;
    for (const auto& info : listed)
        if (info.windowID == *back || info.windowID == *front) order.push_back(info.windowID);
    // Front to back.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{std::uint32_t(*front), std::uint32_t(*back)}));
    const auto info = find(*back);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->appName, "Xmessage");
    EXPECT_TRUE(info->bundleID);
    EXPECT_EQ(info->title, "Quorlane test quorlane-ws-back");
    // Zero tolerance: the enumerator must report the same outer frame that was read directly from
    // the decoration window, borders included.
    EXPECT_TRUE(near(info->frame, frameOf(*back), 0)) << describe(info->frame) << " vs " << describe(frameOf(*back));
    EXPECT_TRUE(info->isOnScreen);
    EXPECT_FALSE(info->isMinimized);

    XIconifyWindow(display_.get(), *back, DefaultScreen(display_.get()));
    XSync(display_.get(), False);
    // Iconifying is only a request to the window manager, hence the polling. value_or covers a
    // moment when the window is not listed, where dereferencing the empty result would be
    // undefined.
    ASSERT_TRUE(waitUntil([&] { return find(*back).value_or(WindowInfo{}).isMinimized; }, 5s));
    EXPECT_FALSE(find(*back)->isOnScreen);

    X11WindowFocuser focuser;
    EXPECT_TRUE(focuser.raise(*find(*back)));
    // There is no wait after raise(): the window must already be restored, on screen and at the
    // front of the listing when the call returns.
    const auto raised = find(*back);
    ASSERT_TRUE(raised);
    EXPECT_FALSE(raised->isMinimized);
    EXPECT_TRUE(raised->isOnScreen);
    EXPECT_EQ(enumerator.windows().front().windowID, *back);

    // A window that is gone is reported, not raised.
    WindowInfo gone = *raised;
    gone.windowID = 0x7ffffff0;
    gone.title = "no such window";
    EXPECT_FALSE(focuser.raise(gone));
}

}  // namespace
using namespace e2e_WindowManagerTests;
}  // namespace quorlane::e2e
