// Checks that the private desktop gives end-to-end tests what they rely on: an X server with
// XInput2 and XTest, a window manager, synthetic input that reaches the raw-event tap, a sound
// server whose default source hears what is played into "vsink", and an enabled AT-SPI bus.
#include <gtest/gtest.h>
#include <poll.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace quorlane::e2e {
namespace e2e_DesktopSmokeTests {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- X11 ---------------------------------------------------------------------------------

struct DisplayCloser {
    // unique_ptr calls this for a non-null pointer only, so a skipped test or a failed open closes
    // nothing.
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// False lets the server create an unknown name, so a property nobody has set gives a valid atom
// and then an empty read.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The 32-bit items of a window property (windows, atoms, cardinals).
std::vector<unsigned long> longProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length counts 32-bit units, so one call covers up to 65536 items.
    if (XGetWindowProperty(display, window, property, 0, 65536, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands out format-32 items as C longs, 8 bytes each on 64-bit Linux, hence unsigned
        // long and not uint32_t: three windows fill 24 bytes.
        if (format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    // A missing property, one of another type and one without items all come back empty.
    return items;
}

std::string textProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // 4096 units of 32 bits allow up to 16384 bytes of text.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return text;
}

// Reads events until `accept` takes one or `timeout` passes.
bool waitForEvent(Display* display, std::chrono::milliseconds timeout,
                  const std::function<bool(XEvent&)>& accept) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // The queue is drained before the poll below: events that Xlib has already read from the
        // socket would not make it readable again. Events that `accept` turns down are gone for
        // later calls too.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (accept(event)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return false;
        // The result of poll is not needed, because the loop looks at the queue and the clock
        // again anyway. Waits are cut to 100 ms, so a silent 5 s wait takes about 50 rounds.
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min(left, 100ms).count()));
    }
}

// GoogleTest builds a new fixture for each test, so each has its own X connection, closed when the
// fixture goes.
class DesktopSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        // The macro returns from SetUp with a skip, and GoogleTest then leaves out the test body.
        // The bodies can therefore use display() without a null check; the assertion below does
        // the same for a failed open.
        QUORLANE_REQUIRE_DESKTOP();
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_NE(display_, nullptr) << "cannot open display " << environment("DISPLAY");
    }

    Display* display() const { return display_.get(); }
    Window root() const { return DefaultRootWindow(display_.get()); }

private:
    DisplayPtr display_;
};

TEST_F(DesktopSmoke, XServerOffersXInput2AndXTestOnTheExpectedScreen) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    ASSERT_TRUE(XQueryExtension(display(), "XInputExtension", &opcode, &event, &error));
    // The two numbers go in as the version the client asks for and come back as the server's
    // answer.
    int major = 2;
    int minor = 2;
    ASSERT_EQ(XIQueryVersion(display(), &major, &minor), Success);
    EXPECT_GE(major, 2);

    int xtestMajor = 0;
    int xtestMinor = 0;
    EXPECT_TRUE(XTestQueryExtension(display(), &event, &error, &xtestMajor, &xtestMinor));

    const int screen = DefaultScreen(display());
    EXPECT_EQ(DisplayWidth(display(), screen), 1600);
    EXPECT_EQ(DisplayHeight(display(), screen), 1000);
    EXPECT_EQ(DefaultDepth(display(), screen), 24);
}

TEST_F(DesktopSmoke, OpenboxManagesANewWindow) {
    // By the EWMH convention the window manager names a window of its own in this root property,
    // and that window carries the manager's name.
    const auto check = longProperty(display(), root(), atom(display(), "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    // This must stop the test, since check[0] is read next.
    ASSERT_EQ(check.size(), 1u) << "no EWMH window manager is running";
    EXPECT_EQ(textProperty(display(), check[0], atom(display(), "_NET_WM_NAME"), atom(display(), "UTF8_STRING")),
              "Openbox");

    const Window window = XCreateSimpleWindow(display(), root(), 100, 100, 320, 200, 0,
                                              BlackPixel(display(), 0), WhitePixel(display(), 0));
    // XClassHint wants writable char pointers, so the names live in strings and not in literals.
    std::string name = "quorlane-e2e";
    std::string className = "QuorlaneE2E";
    XClassHint hint{name.data(), className.data()};
    // The class is set before the window is mapped, because a window manager reads it when it
    // takes the window over.
    XSetClassHint(display(), window, &hint);
    XStoreName(display(), window, "Quorlane smoke window");
    XMapWindow(display(), window);
    XFlush(display());

    const Atom clientList = atom(display(), "_NET_CLIENT_LIST");
    // The window manager is another process and updates the list in its own time, so the property
    // is read again until the window shows up.
    const bool listed = waitUntil(
        [&] {
            const auto clients = longProperty(display(), root(), clientList, XA_WINDOW);
            return std::find(clients.begin(), clients.end(), window) != clients.end();
        },
        5s);
    EXPECT_TRUE(listed) << "the window never appeared in _NET_CLIENT_LIST";

    // A managing window manager puts the window into a frame of its own.
    Window treeRoot = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // This reads the parent once, without polling, and so relies on the wait above having let the
    // window manager act.
    ASSERT_TRUE(XQueryTree(display(), window, &treeRoot, &parent, &children, &count));
    if (children != nullptr) XFree(children);
    EXPECT_NE(parent, root());

    XDestroyWindow(display(), window);
    XSync(display(), False);
}

TEST_F(DesktopSmoke, SyntheticInputReachesTheRawEventTap) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    // The opcode is kept because it tells XInput2 events from other extensions' generic events
    // further down.
    ASSERT_TRUE(XQueryExtension(display(), "XInputExtension", &opcode, &event, &error));
    int major = 2;
    int minor = 2;
    // A client announces its XInput2 version per connection before using the rest, and this test
    // has a fresh connection.
    ASSERT_EQ(XIQueryVersion(display(), &major, &minor), Success);

    // One bit per event type, with the length in bytes taken from the highest type; the
    // initializer clears the bits not set below.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    // Raw events are selected on the root window. Choosing the master devices avoids a second
    // report of the same input from the slave device.
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    ASSERT_EQ(XISelectEvents(display(), root(), &mask, 1), Success);
    // Success above only means that the request was queued. The server must have it before
    // xdotool, on a connection of its own, injects anything.
    XSync(display(), False);

    // Pointer motion must be relative: absolute XTest moves produce no raw motion under Xvfb.
    struct Case {
        std::vector<std::string> command;
        int rawEvent;
    };
    // The "--" keeps xdotool from taking "-5" for an option.
    const Case cases[] = {
        {{"xdotool", "mousemove_relative", "--", "7", "-5"}, XI_RawMotion},
        {{"xdotool", "key", "shift"}, XI_RawKeyPress},
        {{"xdotool", "click", "1"}, XI_RawButtonPress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command[1]);
        XSync(display(), True);  // forget earlier events
        // Events are discarded before the command and not after it, since the expected one can
        // arrive while xdotool is still running.
        const auto result = run(c.command);
        ASSERT_EQ(result.exitCode, 0) << result.error;
        const bool seen = waitForEvent(display(), 5s, [&](XEvent& e) {
            if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode) return false;
            if (!XGetEventData(display(), &e.xcookie)) return false;
            // The match is stored first, because the event data has to be given back on either
            // outcome.
            const bool match = e.xcookie.evtype == c.rawEvent;
            XFreeEventData(display(), &e.xcookie);
            return match;
        });
        EXPECT_TRUE(seen) << "no raw event of type " << c.rawEvent;
    }
}

TEST_F(DesktopSmoke, TrayHostOwnsTheSystemTraySelection) {
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "desktop started without --tray";
    const Atom selection = atom(display(), "_NET_SYSTEM_TRAY_S0");
    // The tray host may come up later than the test starts, so an owner is awaited. The S0 in the
    // name stands for screen 0.
    EXPECT_TRUE(waitUntil([&] { return XGetSelectionOwner(display(), selection) != None; }, 5s));
}

// ---- PulseAudio ------------------------------------------------------------------------------

// A PulseAudio connection driven by its own loop in small steps, so every wait is bounded.
class PulseConnection {
public:
    PulseConnection()
        : loop_(pa_mainloop_new()), context_(pa_context_new(pa_mainloop_get_api(loop_), "quorlane-e2e")) {}
    // The context goes before the loop, since it works through the loop's API.
    ~PulseConnection() {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }

    bool connect(std::chrono::milliseconds timeout) {
        // Without autospawn a missing server is an error here, and libpulse does not start one of
        // its own. The null server name leaves the choice to the client's defaults, such as
        // PULSE_SERVER.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // The wait also ends on a failed state, so its result says too little; the state read
        // afterwards decides.
        iterateUntil(
            [&] {
                const auto state = pa_context_get_state(context_);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            timeout);
        return pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Runs the loop until `done` holds or `timeout` passes; true when it held.
    bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        // The PulseAudio callbacks run inside this loop, on the calling thread, so what they write
        // needs no lock. It also means that nothing is received between calls.
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left <= 0us) return false;
            // The loop takes its timeout in microseconds: at most 50000 per step, or less when the
            // deadline is nearer.
            if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<std::chrono::microseconds>(left, 50ms).count())) < 0 ||
                pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
                return false;
            }
        }
        return true;
    }

    // Waits for an operation; cancels it when it does not finish in time.
    bool finish(pa_operation* operation, std::chrono::milliseconds timeout) {
        // Null means that the request could not even be made. Otherwise this method takes over the
        // caller's reference and releases it, so the operation must not be used afterwards.
        if (operation == nullptr) return false;
        const bool done =
            iterateUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
        // Cancelling guarantees that the callback will not run later and write into locals of a
        // caller that has already returned.
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

private:
    // Declared before the context, as members are initialized in this order and the context needs
    // the loop.
    pa_mainloop* loop_;
    pa_context* context_;
};

struct ServerDefaults {
    std::string sink;
    std::string source;
};

ServerDefaults serverDefaults(PulseConnection& pulse) {
    ServerDefaults defaults;
    // The callback is a plain C function and cannot capture, so `defaults` travels through the
    // user pointer. It outlives the request because finish() either completes or cancels it.
    auto* operation = pa_context_get_server_info(
        pulse.context(),
        [](pa_context*, const pa_server_info* info, void* user) {
            auto* out = static_cast<ServerDefaults*>(user);
            // libpulse passes null when the query failed; both names then stay empty.
            if (info == nullptr) return;
            if (info->default_sink_name != nullptr) out->sink = info->default_sink_name;
            if (info->default_source_name != nullptr) out->source = info->default_source_name;
        },
        &defaults);
    pulse.finish(operation, 5s);
    return defaults;
}

// A 16-bit mono WAV file holding a sine tone.
std::string toneWav(double hertz, double seconds, uint32_t rate, double amplitude) {
    // Two seconds at 16000 Hz make 32000 frames, 64000 bytes of samples and a file of 64044 bytes.
    const auto frames = static_cast<uint32_t>(seconds * rate);
    std::string wav;
    // Writes the lowest byte first whatever the host's order, as WAV requires: 16000, or 0x3E80,
    // becomes 80 3E 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto put16 = [&](uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xff));
        wav.push_back(static_cast<char>(v >> 8));
    };
    wav += "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, plus the samples.
    put32(36 + frames * 2);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(rate);
    // Bytes per second, then bytes per frame and bits per sample; all three follow from 16-bit
    // mono.
    put32(rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2.0 * std::numbers::pi * hertz * i / rate);
        // The amplitude must stay within 1 to fit 16 bits; 0.5 peaks near 16384. The cast to
        // unsigned keeps the bit pattern, so -1 is written as FF FF.
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767.0))));
    }
    return wav;
}

// Keeps the loudest 100 ms window (RMS, full scale = 1) of what a record stream delivers.
struct LoudnessMeter {
    static constexpr size_t windowFrames = 1600;  // 100 ms at 16 kHz mono
    // Samples of the unfinished window, carried over from one callback to the next since fragments
    // need not end on a window's edge.
    std::vector<int16_t> window;
    double loudest = 0.0;
    // Counts full windows, so a failure message can tell a silent capture from one that delivered
    // nothing.
    size_t windows = 0;

    void add(const int16_t* samples, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            window.push_back(samples[i]);
            // Windows do not overlap, and a last partial one is never measured.
            if (window.size() == windowFrames) {
                double sum = 0.0;
                for (const auto s : window) sum += (s / 32768.0) * (s / 32768.0);
                loudest = std::max(loudest, std::sqrt(sum / windowFrames));
                ++windows;
                window.clear();
            }
        }
    }

    static void onReadable(pa_stream* stream, size_t, void* user) {
        auto* meter = static_cast<LoudnessMeter*>(user);
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes from peek means that the buffer is empty, and then there is nothing to drop,
        // so the loop ends before the drop.
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            // Null data with a size is a hole in the recording: it is skipped in the measurement
            // but still has to be dropped.
            if (data != nullptr) meter->add(static_cast<const int16_t*>(data), bytes / sizeof(int16_t));
            // Without the drop, the next peek would return the same fragment.
            pa_stream_drop(stream);
        }
    }
};

class PulseSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        // The connection is made here and not in the constructor, so a skipped test contacts no
        // server.
        ASSERT_TRUE(pulse_.connect(5s)) << "PulseAudio does not answer at " << environment("PULSE_SERVER") << ": "
                                        << pa_strerror(pa_context_errno(pulse_.context()));
    }

    PulseConnection pulse_;
};

TEST_F(PulseSmoke, DefaultSourceIsTheNullSinkMonitor) {
    const auto defaults = serverDefaults(pulse_);
    EXPECT_EQ(defaults.sink, "vsink");
    EXPECT_EQ(defaults.source, "vsink.monitor");
}

TEST_F(PulseSmoke, SoundPlayedIntoTheNullSinkReachesTheDefaultSource) {
    test::TempDir dir;
    dir.write("tone.wav", toneWav(440.0, 2.0, 16000, 0.5));

    // The meter depends on this format: 1600 frames are 100 ms only at 16 kHz mono, and it reads
    // the bytes as int16_t.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_stream* stream = pa_stream_new(pulse_.context(), "e2e capture", &spec, nullptr);
    ASSERT_NE(stream, nullptr);
    // The read callback is removed first: `meter` is declared after this guard and so is destroyed
    // before it, and a late callback would write into a dead object.
    std::unique_ptr<pa_stream, void (*)(pa_stream*)> streamGuard(stream, [](pa_stream* s) {
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    });
    LoudnessMeter meter;
    pa_stream_set_read_callback(stream, &LoudnessMeter::onReadable, &meter);
    pa_buffer_attr attributes{};
    // The largest value leaves the limit to the server, while the fragment size asks for 3200
    // bytes, one meter window, at a time.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = LoudnessMeter::windowFrames * sizeof(int16_t);
    // The null device asks for the default source, which is what this test is about; its name is
    // checked once the stream is ready.
    ASSERT_EQ(pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY), 0);
    ASSERT_TRUE(pulse_.iterateUntil(
        [&] {
            const auto state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        5s));
    ASSERT_EQ(pa_stream_get_state(stream), PA_STREAM_READY);
    EXPECT_STREQ(pa_stream_get_device_name(stream), "vsink.monitor");

    // The player starts once recording is ready, so the tone's beginning is not lost, and runs in
    // the background because capture needs the loop below to turn.
    auto player = Subprocess::start({"paplay", "-d", "vsink", (dir / "tone.wav").string()});
    ASSERT_TRUE(player) << player.error();
    // A window filled by the tone has RMS near 0.35, and one with the tone in about 8% of it
    // already reaches 0.1, so a late or clipped start still passes.
    const bool heard = pulse_.iterateUntil([&] { return meter.loudest > 0.1; }, 8s);
    EXPECT_TRUE(heard) << "loudest 100 ms window had RMS " << meter.loudest << " over " << meter.windows
                       << " windows";
    // The tone has RMS 0.5 / sqrt(2); the monitor should not amplify it.
    EXPECT_LT(meter.loudest, 0.5);
    // The wait ends at the first loud window, when the two-second tone may still be playing.
    player->stop();
}

// ---- Accessibility ---------------------------------------------------------------------------

TEST(DesktopAccessibility, AtSpiBusIsEnabledAndItsRegistryAnswers) {
    QUORLANE_REQUIRE_DESKTOP();
    // The accessibility status is a property on the session bus; the reply timeout is in
    // milliseconds.
    const auto enabled = run({"dbus-send", "--session", "--print-reply=literal", "--reply-timeout=5000",
                              "--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                              "string:org.a11y.Status", "string:IsEnabled"});
    ASSERT_EQ(enabled.exitCode, 0) << enabled.error;
    EXPECT_NE(enabled.output.find("boolean true"), std::string::npos) << enabled.output;

    // Accessibility traffic has a bus of its own, so the registry is asked at this address and not
    // on the session bus.
    const auto address = environment("AT_SPI_BUS_ADDRESS");
    ASSERT_FALSE(address.empty());
    // The registry's root is the desktop frame (role 14) that toolkits attach their windows to.
    const auto role = run({"dbus-send", "--bus=" + address, "--print-reply=literal", "--reply-timeout=5000",
                           "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                           "org.a11y.atspi.Accessible.GetRole"});
    ASSERT_EQ(role.exitCode, 0) << role.error;
    EXPECT_NE(role.output.find("uint32 14"), std::string::npos) << role.output;
}

}  // namespace
using namespace e2e_DesktopSmokeTests;
}  // namespace quorlane::e2e
