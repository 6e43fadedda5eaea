// The agent's XTest executor on a real X server: a click and typed text reach a test window
// (xev, which prints what it receives), characters the keyboard layout lacks included; typed text
// arrives exactly in a Qt line edit on German, French, Russian and US layouts.
#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "agent/InputAuditLog.hpp"
#include "agent/StandardHotkey.hpp"
#include "base/Clock.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/x11/X11ActionExecutor.hpp"
#include "platform/x11/X11TypingKeymapReader.hpp"
#include "platform/x11/X11WindowEnumerator.hpp"
#include "support/TempDir.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace quorlane::e2e {
namespace e2e_AgentExecutorTests {

using namespace std::chrono_literals;

// The executor lends key codes, and the tests switch layouts and Caps Lock: all of it on an X
// server of the tests' own, so a test that dies midway leaves the shared keyboard as it was.
class AgentExecutor : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        ASSERT_TRUE(server_.start(true)) << "the tests' own X server did not start";
        onServer_.emplace(server_);
    }

    PrivateXServer server_;
    std::optional<PrivateXServer::UseDisplay> onServer_;
};

TEST_F(AgentExecutor, AClickAndTypedTextArriveInAWindow) {
    QUORLANE_REQUIRE_DESKTOP();
    auto xev = Subprocess::start({"xev", "-name", "quorlane-agent-target", "-geometry", "320x200+400+300", "-event",
                                  "keyboard", "-event", "button"},
                                 {.captureOutput = true, .quiet = true});
    ASSERT_TRUE(xev) << xev.error();
    X11WindowEnumerator enumerator;
    std::optional<WindowInfo> target;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& info : enumerator.windows())
                if (info.title == "quorlane-agent-target") target = info;
            return target.has_value();
        },
        60s));
    // Listed is not yet shown: on a busy machine a click right away can land on the desktop.
    ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", std::to_string(target->windowID)}).exitCode, 0);

    auto audit = std::make_shared<InputAuditLog>(Clock::system());
    X11ActionExecutor executor({}, audit);
    const Point inside{target->frame.minX() + target->frame.size.width / 2, target->frame.minY() + target->frame.size.height / 2};
    // openbox focuses the window that is clicked.
    const auto clicked = executor.execute(AgentAction::click(inside, MouseButton::left));
    EXPECT_TRUE(clicked.executed) << clicked.note;
    const auto typed = executor.execute(AgentAction::typeText("Hi é!", true));
    EXPECT_TRUE(typed.executed) << typed.note;
    EXPECT_EQ(typed.note, "typed text, then Return");

    const auto saw = [&](const std::string& text) {
        xev->waitFor(20ms);
        return xev->output().find(text) != std::string::npos;
    };
    EXPECT_TRUE(waitUntil([&] { return saw("ButtonPress event") && saw("button 1,"); }, 60s)) << xev->output();
    for (const std::string text : {"\"H\"", "\"i\"", "\"é\"", "\"!\"", "Return"})
        EXPECT_TRUE(waitUntil([&] { return saw(text); }, 60s)) << text << "\n" << xev->output();
    // Every posted event was stamped, and no label names what was typed.
    const auto report = audit->report();
    EXPECT_EQ(report.find("é"), std::string::npos);
    EXPECT_GT(audit->snapshot().first.size(), 10u);
}


#if defined(QUORLANE_INSERTION_TARGET)

// Sets the X server's keyboard layout, and "us" again when it goes away.
class KeyboardLayout {
public:
    explicit KeyboardLayout(const std::string& layout) { ok_ = run({"setxkbmap", layout}).exitCode == 0; }
    ~KeyboardLayout() { run({"setxkbmap", "us"}); }
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the window manager still manages the window `id` (decimal, as xdotool prints it).
bool managed(const std::string& id) {
    std::stringstream list(run({"xprop", "-root", "-notype", "_NET_CLIENT_LIST"}).output);
    for (std::string word; list >> word;)
        if (word.starts_with("0x") && std::stoull(word.substr(0, word.find(',')), nullptr, 16) == std::stoull(id)) return true;
    return false;
}

// A window with a line edit that writes its text to a file after every change.
struct LineEditWindow {
    std::filesystem::path out;
    std::optional<Subprocess> process;
    std::optional<WindowBox> box;

    LineEditWindow(std::filesystem::path file, std::optional<Subprocess> started, std::optional<WindowBox> geometry)
        : out(std::move(file)), process(std::move(started)), box(std::move(geometry)) {}
    LineEditWindow(LineEditWindow&&) = default;
    // The next window a test opens is often given the same id: until the window manager has let
    // this one go, activating that id would look done at once.
    ~LineEditWindow() {
        if (!process || process->pid() <= 0 || !box) return;
        process->stop();
        waitUntil([&] { return !managed(box->id); }, 10s);
    }

    static std::optional<LineEditWindow> open(const std::filesystem::path& out) {
        LineEditWindow window{out, std::nullopt, std::nullopt};
        auto started = Subprocess::start({"env", "-u", "AT_SPI_BUS_ADDRESS", QUORLANE_INSERTION_TARGET, "target", "--out",
                                          out.string()},
                                         {.captureOutput = true, .quiet = true});
        if (!started) return std::nullopt;
        window.process.emplace(std::move(*started));
        std::string id;
        waitUntil(
            [&] {
                window.process->waitFor(20ms);
                const auto& output = window.process->output();
                const auto at = output.find("ready ");
                if (at == std::string::npos || output.find('\n', at) == std::string::npos) return false;
                id = output.substr(at + 6, output.find('\n', at) - at - 6);
                return true;
            },
            10s);
        if (id.empty()) return std::nullopt;
        // Until the window manager has placed the window it stands where the client put it (0,0):
        // a click at that centre lands on the desktop, and openbox takes the focus away.
        if (!waitUntil([&] { return managed(id); }, 10s)) return std::nullopt;
        waitUntil([&] { return (window.box = windowGeometry(id)).has_value() && window.box->width > 0; }, 60s);
        if (!window.box) return std::nullopt;
        return window;
    }
    Point centre() const { return {double(box->x + box->width / 2), double(box->y + box->height / 2)}; }
    // Active is also placed: the box is read again, so a click aims where the window is now.
    bool activate() {
        if (run({"xdotool", "windowactivate", "--sync", box->id}).exitCode != 0) return false;
        const auto now = windowGeometry(box->id);
        if (now) box = now;
        return now.has_value();
    }
    std::string text() const { return readText(out); }
};

// A 200-character Russian text (a pangram over and over): more letters than spare key codes.
std::string cyrillicText() {
    const std::u32string pangram = U"Съешь же ещё этих мягких французских булок, да выпей чаю. ";
    std::u32string text;
    while (text.size() < 200) text += pangram;
    text.resize(200);
    std::string utf8;
    for (const char32_t c : text) {
        if (c < 0x80) utf8 += char(c);
        else {
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

TEST_F(AgentExecutor, TypedTextArrivesExactlyOnEveryLayout) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    struct Row {
        const char* layout;
        std::vector<std::string> texts;
    };
    const std::vector<Row> rows{
        {"us", {"Hello @{}~€ ", cyrillicText(), " 😀 ok"}},
        {"de", {"zoe@example.org {x} ~", " @{}~€ äöüß ÄÖÜ <|> 7/8"}},
        {"fr", {"@ {}", " àéèçù ~€ 1234567890 AZERTY"}},
        {"ru", {"Привет, мир! ", "@{}~€ hello ZOE"}},
    };
    auto audit = std::make_shared<InputAuditLog>(Clock::system());
    X11ActionExecutor executor({}, audit);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        KeyboardLayout layout(row.layout);
        ASSERT_TRUE(layout.ok());
        auto window = LineEditWindow::open(folder.path() / (std::string(row.layout) + ".txt"));
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->activate());
        const auto clicked = executor.execute(AgentAction::click(window->centre(), MouseButton::left));
        ASSERT_TRUE(clicked.success) << clicked.note;
        std::string expected;
        for (const auto& text : row.texts) {
            const auto typed = executor.execute(AgentAction::typeText(text, false));
            EXPECT_TRUE(typed.success) << typed.note;
            EXPECT_EQ(typed.note, "typed text");
            expected += text;
            EXPECT_TRUE(waitUntil([&] { return window->text() == expected; }, 60s))
                << "expected '" << expected << "'\n     got '" << window->text() << "'";
        }
    }
    // Nothing watches delivery on X11: the report says so and claims no drop.
    const auto report = audit->report();
    EXPECT_NE(report.find("posted · delivery not observed"), std::string::npos) << report.substr(0, 200);
    EXPECT_EQ(report.find("DROPPED"), std::string::npos);
}

TEST_F(AgentExecutor, ACharacterNoKeyCanTypeFailsTheStepAndTypesNothing) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    auto window = LineEditWindow::open(folder.path() / "typed.txt");
    ASSERT_TRUE(window);
    X11ActionExecutor executor;
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(executor.execute(AgentAction::click(window->centre(), MouseButton::left)).success);
    ASSERT_TRUE(executor.execute(AgentAction::typeText("ok", false)).success);
    ASSERT_TRUE(waitUntil([&] { return window->text() == "ok"; }, 60s));
    const std::vector<std::pair<std::string, std::string>> rows{
        {"a\x07" "b", "cannot type U+0007: no key can type it"},
        {"a\xFF", "cannot type: the text is not valid UTF-8"},
        {"a\xEF\xBF\xBF", "cannot type U+FFFF: no key can type it"},
    };
    for (const auto& [text, note] : rows) {
        const auto typed = executor.execute(AgentAction::typeText(text, true));
        EXPECT_FALSE(typed.success);
        EXPECT_FALSE(typed.executed);
        EXPECT_EQ(typed.note, note);
    }
    std::this_thread::sleep_for(300ms);  // a key typed anyway would have arrived by now
    EXPECT_EQ(window->text(), "ok");
}

// Spare key codes the layout lacks no symbol on now.
std::size_t spareKeycodes() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    const auto keymap = readTypingKeymap(display);
    XCloseDisplay(display);
    return keymap ? keymap->spareKeycodes.size() : 0;
}

// The stop ends a long text at once: the step says how far it got, and the key codes lent to
// letters the layout lacks are free again.
TEST_F(AgentExecutor, TheStopEndsTypingAndFreesTheLentKeys) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    auto window = LineEditWindow::open(folder.path() / "stopped.txt");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->activate());
    X11ActionExecutor executor;
    ASSERT_TRUE(executor.execute(AgentAction::click(window->centre(), MouseButton::left)).success);
    const auto spare = spareKeycodes();
    ASSERT_GT(spare, 0u);
    // Stopped once letters are lent keys.
    const auto typed = executor.execute(AgentAction::typeText(cyrillicText(), false), [&] { return spareKeycodes() < spare; });
    EXPECT_FALSE(typed.success);
    EXPECT_TRUE(typed.note.starts_with("typing stopped after ") && typed.note.ends_with(" of 200 characters")) << typed.note;
    EXPECT_EQ(spareKeycodes(), spare);
}

// A window stopped while typed to handles its keys when it wakes, by the keymap it has then: the
// key codes lent to letters the layout lacks stay bound until it has, across steps (the second
// step reuses what the first lent), and a step after it woke frees them.
TEST_F(AgentExecutor, TextTypedIntoAStoppedWindowArrivesExactlyWhenItWakes) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    auto window = LineEditWindow::open(folder.path() / "stopped.txt");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->activate());
    X11ActionExecutor executor;
    ASSERT_TRUE(executor.execute(AgentAction::click(window->centre(), MouseButton::left)).success);
    const auto spare = spareKeycodes();
    ASSERT_GT(spare, 0u);
    // env replaced its own image with the window's program.
    const pid_t pid = window->process->pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (const std::string text : {"Café naïve", ", señor ï é"}) {
        const auto typed = executor.execute(AgentAction::typeText(text, false));
        EXPECT_TRUE(typed.success) << typed.note;
        EXPECT_EQ(typed.note, "typed text");
    }
    EXPECT_LT(spareKeycodes(), spare) << "the lent keys were freed before the window read them";
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(waitUntil([&] { return window->text() == "Café naïve, señor ï é"; }, 10s)) << "got '" << window->text() << "'";
    ASSERT_TRUE(executor.execute(AgentAction::typeText("!", false)).success);
    EXPECT_TRUE(waitUntil([&] { return window->text() == "Café naïve, señor ï é!"; }, 10s)) << "got '" << window->text() << "'";
    EXPECT_EQ(spareKeycodes(), spare);
}

// Binds every spare key code of `display` but `left` to a symbol, so that few are free.
bool leaveSpareKeycodes(const std::string& display, std::size_t left) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const auto keymap = readTypingKeymap(d);
    if (keymap)
        for (std::size_t i = left; i < keymap->spareKeycodes.size(); ++i) {
            KeySym filler = XK_F24;
            XChangeKeyboardMapping(d, int(keymap->spareKeycodes[i]), 1, &filler, 1);
        }
    XSync(d, False);
    const auto now = readTypingKeymap(d);
    XCloseDisplay(d);
    return keymap && now && now->spareKeycodes.size() == std::min(left, keymap->spareKeycodes.size());
}

// Three takes typed into a stopped xterm (which cannot say when it has read its keys) on a
// keyboard with three spare key codes: the third take needs key codes the first two lent and the
// xterm has not read yet. They stay bound while it is stopped, the third take waits until it runs,
// and all three arrive exactly.
TEST_F(AgentExecutor, TakesTypedIntoAStoppedXtermArriveExactlyWhenKeyCodesRunShort) {
    QUORLANE_REQUIRE_DESKTOP();
    if (run({"sh", "-c", "command -v xterm"}).exitCode != 0) GTEST_SKIP() << "xterm is not installed";
    auto& server = server_;
    ASSERT_TRUE(leaveSpareKeycodes(server.display(), 3));
    test::TempDir folder;
    const auto file = folder.path() / "typed.txt";
    auto xterm = Subprocess::start(server.command({"env", "LC_ALL=C.UTF-8", "xterm", "-title", "Typed xterm", "-e", "sh",
                                                   "-c", "cat > " + file.string()}),
                                   {.quiet = true});
    ASSERT_TRUE(xterm.has_value());
    const auto found = run(server.command({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Typed xterm"}));
    const std::string window = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(window.empty()) << found.error;
    ASSERT_EQ(run(server.command({"xdotool", "windowactivate", "--sync", window})).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(file); }, 10s)) << "cat never started";
    X11ActionExecutor executor(server.display());
    ASSERT_EQ(::kill(xterm->pid(), SIGSTOP), 0);
    struct Wake {
        pid_t pid;
        ~Wake() { ::kill(pid, SIGCONT); }
    } wake{xterm->pid()};
    for (const std::string take : {"é à", " ü ö"}) {
        const auto typed = executor.execute(AgentAction::typeText(take, false));
        EXPECT_TRUE(typed.success) << typed.note;
    }
    // Woken while the third take waits for key codes (or before it asks: then it finds it running).
    std::jthread resume([pid = xterm->pid()] {
        std::this_thread::sleep_for(1s);
        ::kill(pid, SIGCONT);
    });
    const auto third = executor.execute(AgentAction::typeText(" ñ ß", true));
    EXPECT_TRUE(third.success) << third.note;
    EXPECT_TRUE(waitUntil([&] { return readText(file) == "é à ü ö ñ ß\n"; }, 15s)) << "got '" << readText(file) << "'";
}

// Ctrl+S on a Russian keyboard saves, as it does for a person: the letter is pressed on the Latin
// group's key, or on a spare key code when no group has it.
TEST_F(AgentExecutor, ShortcutsWorkOnALayoutWithoutLatinLetters) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    X11ActionExecutor executor;
    for (const std::string layouts : {"ru", "ru,us"}) {
        SCOPED_TRACE(layouts);
        KeyboardLayout layout(layouts);
        ASSERT_TRUE(layout.ok());
        auto window = LineEditWindow::open(folder.path() / (layouts + ".txt"));
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->activate());
        ASSERT_TRUE(executor.execute(AgentAction::click(window->centre(), MouseButton::left)).success);
        const auto saves = [&] { return readText(window->out.string() + ".saves"); };
        for (const std::string count : {"1", "2"}) {
            const auto pressed = executor.execute(AgentAction::hotkey(StandardHotkey::save));
            EXPECT_TRUE(pressed.success) << pressed.note;
            EXPECT_TRUE(waitUntil([&] { return saves() == count; }, 60s)) << "saves: '" << saves() << "'";
        }
        // The borrowed key is free again and nothing was typed.
        ASSERT_TRUE(executor.execute(AgentAction::typeText("ы s", false)).success);
        EXPECT_TRUE(waitUntil([&] { return window->text() == "ы s"; }, 60s)) << window->text();
    }
}

// Whether Caps Lock is on now.
bool capsLockOn() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XkbStateRec state{};
    const bool on = XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
    XCloseDisplay(display);
    return on;
}

// With Caps Lock on, typed text still arrives exactly (letters on spare key codes included) and
// Caps Lock is left on.
TEST_F(AgentExecutor, TypedTextIsExactWithCapsLockOn) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    auto window = LineEditWindow::open(folder.path() / "caps.txt");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->activate());
    X11ActionExecutor executor;
    ASSERT_TRUE(executor.execute(AgentAction::click(window->centre(), MouseButton::left)).success);
    ASSERT_EQ(run({"xdotool", "key", "Caps_Lock"}).exitCode, 0);
    ASSERT_TRUE(waitUntil(capsLockOn, 2s));
    const std::string text = "Hello WORLD ok é É Жж ÿŸ 123";
    const auto typed = executor.execute(AgentAction::typeText(text, false));
    const bool stillOn = capsLockOn();
    run({"xdotool", "key", "Caps_Lock"});
    EXPECT_TRUE(typed.success) << typed.note;
    EXPECT_TRUE(waitUntil([&] { return window->text() == text; }, 60s)) << "got '" << window->text() << "'";
    EXPECT_TRUE(stillOn);
}

// openbox focuses the window a click lands in; a click right after another must still do so.
TEST_F(AgentExecutor, AClickRightAfterAnotherFocusesItsWindow) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    auto first = LineEditWindow::open(folder.path() / "first.txt");
    auto second = LineEditWindow::open(folder.path() / "second.txt");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(run({"xdotool", "windowmove", "--sync", first->box->id, "100", "100"}).exitCode, 0);
    ASSERT_EQ(run({"xdotool", "windowmove", "--sync", second->box->id, "700", "500"}).exitCode, 0);
    first->box = windowGeometry(first->box->id);
    second->box = windowGeometry(second->box->id);
    X11ActionExecutor executor;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(executor.execute(AgentAction::click(first->centre(), MouseButton::left)).success);
        std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(executor.execute(AgentAction::click(second->centre(), MouseButton::left)).success);
        ASSERT_TRUE(executor.execute(AgentAction::typeText("x", false)).success);
        const std::string expected(round + 1, 'x');
        EXPECT_TRUE(waitUntil([&] { return second->text() == expected; }, 3s)) << "second: '" << second->text() << "'";
        EXPECT_EQ(first->text(), "");
    }
}

#endif

}  // namespace e2e_AgentExecutorTests
using namespace e2e_AgentExecutorTests;
}  // namespace quorlane::e2e
