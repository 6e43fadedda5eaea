// How soon the query prompt appears after the text-search hotkey, measured in the running
// application: the key goes in through XTest on the test's own connection and the prompt is
// watched for on that connection, so no helper process's start-up or polling is counted. 64 other
// windows are open, as on a busy desktop, so every prompt also starts a refresh over them. The
// figures go to artifacts/e2e-figures.log (the goal is 100 ms for the median of the presses after
// the first); the test itself checks that every press brings the prompt, since a loaded or
// sanitized build cannot keep a timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "e2e/Desktop.hpp"
#include "e2e/HeldKeys.hpp"
#include "e2e/OwnDesktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorlane::e2e {
namespace e2e_WindowSearchPromptLatencyTests {

using namespace std::chrono_literals;

struct LatencyDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The managed, viewable window titled exactly `title`, or 0.
Window viewableWindowTitled(Display* display, const std::string& title) {
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr)
        return 0;
    std::vector<Window> clients(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    XFree(data);
    for (const Window client : clients) {
        unsigned char* name = nullptr;
        unsigned long length = 0;
        if (XGetWindowProperty(display, client, netName, 0, 256, False, utf8, &type, &format, &length, &after, &name) !=
                Success ||
            name == nullptr)
            continue;
        const bool matches = std::string(reinterpret_cast<char*>(name), length) == title;
        XFree(name);
        if (!matches) continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, client, &attributes) && attributes.map_state == IsViewable) return client;
    }
    return 0;
}

void recordFigures(const std::string& name, const std::string& figures) {
    ::testing::Test::RecordProperty(name, figures);
    const std::filesystem::path directory = QUORLANE_ARTIFACT_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    std::ofstream log(directory / "e2e-figures.log", std::ios::app);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    log << (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("?")) << " " << name << ": "
        << figures << "\n";
}

TEST(WindowSearchPromptLatency, ThePromptAppearsSoonAfterTheHotkey) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
    ShellHarness shell;
    shell.markOnboarded();
    std::filesystem::create_directories(shell.appConfigFolder());
    std::ofstream(shell.appConfigFolder() / "config.json")
        << R"({"windowSearch": {"enabled": true,
              "textSearchHotkey": {"modifiers": ["control", "option"], "key": {"rawValue": 49}}}})";
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("windowsearch hotkey tap installed", 20s)) << shell.log();
    ASSERT_TRUE(shell.waitForLog("launched", 20s)) << shell.log();
    MessageWindows windows;
    for (int i = 0; i < 64; ++i) {
        const std::string title = "Busy desktop window " + std::to_string(i);
        ASSERT_FALSE(windows.open(title, "260x80+" + std::to_string(20 + (i % 8) * 150) + "+" +
                                             std::to_string(60 + (i / 8) * 100))
                         .empty())
            << title;
    }
    // A person presses the hotkey some time after the launch, not while it still settles.
    std::this_thread::sleep_for(1s);

    std::unique_ptr<Display, LatencyDisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    const unsigned control = XKeysymToKeycode(display.get(), XK_Control_L);
    const unsigned alt = XKeysymToKeycode(display.get(), XK_Alt_L);
    const unsigned space = XKeysymToKeycode(display.get(), XK_space);

    std::vector<double> milliseconds;
    for (int press = 0; press < 8; ++press) {
        const auto pressed = std::chrono::steady_clock::now();
        for (const unsigned key : {control, alt, space}) XTestFakeKeyEvent(display.get(), key, True, 0);
        for (const unsigned key : {space, alt, control}) XTestFakeKeyEvent(display.get(), key, False, 0);
        XSync(display.get(), False);
        Window prompt = 0;
        ASSERT_TRUE(waitUntil([&] { return (prompt = viewableWindowTitled(display.get(), "Search Windows")) != 0; },
                              10s, 1ms))
            << "press " << press << "\n"
            << shell.log();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count());

        ASSERT_TRUE(pressKeyIn(std::to_string(prompt), "Escape"));
        ASSERT_TRUE(waitUntil([&] { return viewableWindowTitled(display.get(), "Search Windows") == 0; }, 5s, 5ms));
        // The cancelled search ends on the application's next turn; a press before that is ignored.
        std::this_thread::sleep_for(300ms);
    }

    std::string figures = "first " + std::to_string(int(milliseconds.front())) + " ms; then";
    std::vector<double> later(milliseconds.begin() + 1, milliseconds.end());
    for (const double value : later) figures += " " + std::to_string(int(value));
    std::sort(later.begin(), later.end());
    figures += " ms (median " + std::to_string(int(later[later.size() / 2])) + " ms)";
    std::cout << "hotkey -> query prompt viewable: " << figures << std::endl;
    recordFigures("hotkeyToPromptMs", figures);
    EXPECT_EQ(app->stop(5s), 0);
}

}  // namespace e2e_WindowSearchPromptLatencyTests
using namespace e2e_WindowSearchPromptLatencyTests;
}  // namespace quorlane::e2e
