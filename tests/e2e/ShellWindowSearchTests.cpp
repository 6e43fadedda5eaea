// Window search as a user meets it in the running application: the text-search hotkey opens the
// query prompt, words that only show inside a window find it through the picker, and a prompt
// that another client destroys leaves search usable.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/Xlib.h>

namespace quorlane::e2e {
namespace e2e_ShellWindowSearchTests {

using namespace std::chrono_literals;

#ifdef QUORLANE_INSERTION_TARGET
const std::string fixtureProgram = QUORLANE_INSERTION_TARGET;
#else
const std::string fixtureProgram;
#endif

class ShellWindowSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
        if (fixtureProgram.empty()) GTEST_SKIP() << "the text window fixture is not built";
    }
    void TearDown() override {
        if (desktopAvailable()) run({"xdotool", "keyup", "ctrl", "alt", "space"});
    }

    // A window titled `title` showing `text` in large type, at (x, 100); its id, empty when it did
    // not appear.
    std::string openWindow(const std::string& title, int x, const std::string& text) {
        auto process = Subprocess::start({fixtureProgram, "text", "--title", title, "--text", text},
                                         Subprocess::Options{false, true});
        EXPECT_TRUE(process) << process.error();
        if (!process) return "";
        processes.push_back(std::move(*process));
        std::optional<WindowBox> box;
        waitUntil([&] { return (box = findWindow({"--name", "^" + title + "$"})).has_value(); }, 30s);
        if (!box) return "";
        run({"xdotool", "windowmove", "--sync", box->id, std::to_string(x), "100"});
        return box->id;
    }

    ShellHarness shell;
    std::vector<Subprocess> processes;
};

TEST_F(ShellWindowSearchTest, TheHotkeyOpensThePromptAndATypedQueryRaisesTheMatchingWindow) {
    shell.markOnboarded();
    std::filesystem::create_directories(shell.appConfigFolder());
    {
        // Ctrl + Alt + Space opens the prompt; the picker always asks.
        std::ofstream config(shell.appConfigFolder() / "config.json");
        config << R"({"windowSearch": {"enabled": true, "observability": "picker", "autoPick": "alwaysAsk",
                     "textSearchHotkey": {"modifiers": ["control", "option"], "key": {"rawValue": 49}}}})";
    }
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("launched", 60s)) << shell.log();

    // The words searched for show only inside the windows, never in a title.
    const std::string album = openWindow("Note one", 40, "Holiday photo album");
    const std::string budget = openWindow("Note two", 700, "Quarterly budget spreadsheet");
    ASSERT_FALSE(album.empty());
    ASSERT_FALSE(budget.empty());
    run({"xdotool", "windowactivate", "--sync", budget});
    ASSERT_NE(activeWindow(), album);

    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+space"}).exitCode, 0);
    std::optional<WindowBox> prompt;
    ASSERT_TRUE(waitUntil([&] { return (prompt = findWindow({"--name", "^Search Windows$"})).has_value(); }, 30s))
        << shell.log();
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    // The target is 100 ms; measured here through xdotool's polling, so it is logged, not asserted.
    std::cout << "query prompt visible " << latency.count() << " ms after the hotkey" << std::endl;
    RecordProperty("promptLatencyMs", int(latency.count()));

    run({"xdotool", "windowactivate", "--sync", prompt->id});
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "holiday photo album"}).exitCode, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).exitCode, 0);
    // The picker opens with the best row selected; Return brings it to the front.
    std::optional<WindowBox> picker;
    ASSERT_TRUE(waitUntil([&] { return (picker = findWindow({"--name", "^Results for"})).has_value(); }, 60s))
        << shell.log();
    run({"xdotool", "windowactivate", "--sync", picker->id});
    run({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == album; }, 30s))
        << activeWindow() << " " << run({"xdotool", "getactivewindow", "getwindowname"}).output << "\n"
        << shell.log();
    EXPECT_FALSE(findWindow({"--name", "^Search Windows$"}).has_value());

    // A second search can start once the first has ended: the window comes to the front a moment
    // before the search reports its end, and a hotkey pressed in between is ignored.
    ASSERT_TRUE(shell.waitForLog("window search completed", 60s)) << shell.log();
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+space"}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return (prompt = findWindow({"--name", "^Search Windows$"})).has_value(); }, 30s))
        << shell.log();
    run({"xdotool", "windowactivate", "--sync", prompt->id});
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !findWindow({"--name", "^Search Windows$"}).has_value(); }, 30s));

    // Another client destroys the prompt outright; the hotkey still opens one. The search the
    // Escape ended says nothing when it is over, and a hotkey pressed before that is ignored: the
    // hotkey is pressed until a prompt shows.
    const auto hotkeyOpensThePrompt = [&] {
        return waitUntil(
            [&] {
                if (run({"xdotool", "key", "ctrl+alt+space"}).exitCode != 0) return false;
                return waitUntil([&] { return (prompt = findWindow({"--name", "^Search Windows$"})).has_value(); }, 2s);
            },
            60s);
    };
    ASSERT_TRUE(hotkeyOpensThePrompt()) << shell.log();
    {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XDestroyWindow(display, std::stoul(prompt->id));
        XCloseDisplay(display);
    }
    EXPECT_TRUE(waitUntil([&] { return !findWindow({"--name", "^Search Windows$"}).has_value(); }, 30s));
    EXPECT_TRUE(hotkeyOpensThePrompt()) << shell.log();
    if (prompt) {
        run({"xdotool", "windowactivate", "--sync", prompt->id});
        run({"xdotool", "key", "Escape"});
    }
    app->stop();
}

}  // namespace e2e_ShellWindowSearchTests
using namespace e2e_ShellWindowSearchTests;
}  // namespace quorlane::e2e
