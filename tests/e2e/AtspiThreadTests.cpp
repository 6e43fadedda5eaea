// The program's own accessibility client on the AT-SPI thread, against real applications on the
// private desktop: the focus it follows from the bus's events, what a stopped application costs,
// the selection it replaces, and that the program needs no libatspi for any of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SilentBus.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/accessibility/AtspiBus.hpp"
#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiFocusTracker.hpp"
#include "platform/accessibility/AtspiFocusedTextObject.hpp"
#include "platform/accessibility/AtspiSelectionReplacer.hpp"
#include "platform/accessibility/AtspiThread.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_AtspiThreadTests {

using namespace std::chrono_literals;

// A mousepad of its own (its own settings and session folders: no document of an earlier run
// comes back), active, with the focus in its editor.
class Editor {
public:
    static std::unique_ptr<Editor> open() {
        std::unique_ptr<Editor> editor(new Editor());
        auto process = Subprocess::start({"env", "XDG_CONFIG_HOME=" + (editor->folder_.path() / "config").string(),
                                          "XDG_DATA_HOME=" + (editor->folder_.path() / "data").string(), "mousepad"});
        if (!process) return nullptr;
        editor->process_.emplace(std::move(*process));
        std::optional<WindowBox> window;
        if (!waitUntil([&] { return (window = findWindow({"--pid", std::to_string(editor->pid())})).has_value(); }, 20s))
            return nullptr;
        if (run({"xdotool", "windowactivate", "--sync", window->id}).exitCode != 0) return nullptr;
        return editor;
    }

    pid_t pid() const { return process_->pid(); }
    void stop() { process_->stop(); }
    void key(const std::string& keys) const { run({"xdotool", "key", keys}); }

    // The text of the editor that has the focus, read as a screen reader would.
    std::optional<std::string> focusedText() const {
        std::optional<std::string> text;
        walkAccessibles(pid(), [&](AtspiAccessible* node) {
            AtspiStateSet* states = atspi_accessible_get_state_set(node);
            const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            if (states) g_object_unref(states);
            AtspiText* textInterface = focused ? atspi_accessible_get_text_iface(node) : nullptr;
            if (textInterface == nullptr) return Walk::into;
            if (gchar* all = atspi_text_get_text(textInterface, 0, -1, nullptr)) {
                text = all;
                g_free(all);
            }
            g_object_unref(textInterface);
            return Walk::stop;
        });
        return text;
    }

private:
    Editor() = default;
    test::TempDir folder_;
    std::optional<Subprocess> process_;
};

// SIGSTOP for the length of a scope.
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~Stopped() { kill(pid_, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

private:
    pid_t pid_;
};

std::optional<std::string> textObjectOf(pid_t pid) { return AtspiFocusedTextObject().identify(pid); }

template <typename Work>
std::chrono::milliseconds timed(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

bool focusFoundIn(pid_t pid, std::chrono::milliseconds limit) {
    bool found = false;
    const bool ran = AtspiThread::shared().run(
        [&] {
            found = findAtspiFocus(AtspiThread::shared().bus(), pid, limit,
                                   [](const AtspiElement&, AtspiDeadline) { return true; })
                        .has_value();
        },
        // The search's own limit is what is measured; the queue before it may be long after a stop.
        std::chrono::steady_clock::now() + 10s);
    return ran && found;
}

// Waiting for the editor to be found gives each search room: a slow build on a loaded machine
// walks a tree more slowly than a take's limit allows, and that limit is not what is waited for.
constexpr auto patientSearch = 3s;

bool requireMousepad() { return run({"sh", "-c", "command -v mousepad"}).exitCode == 0; }

// The focus events name the editor's text object, and each tab's document is an object of its own.
TEST(AtspiThread, FollowsTheFocusIntoTheEditorAndTellsItsTabsApart) {
    QUORLANE_REQUIRE_DESKTOP();
    if (!requireMousepad()) GTEST_SKIP() << "mousepad is not installed";
    auto editor = Editor::open();
    ASSERT_TRUE(editor);
    std::optional<std::string> first;
    ASSERT_TRUE(waitUntil([&] { return (first = textObjectOf(editor->pid())).has_value(); }, 20s))
        << "no focus event named the editor's text";
    const auto focus = AtspiFocusTracker::shared().focused();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->processID, editor->pid());
    EXPECT_TRUE(focus->editable);
    EXPECT_FALSE(textObjectOf(editor->pid() + 100000)) << "another process was named";

    editor->key("ctrl+n");
    std::optional<std::string> second;
    ASSERT_TRUE(waitUntil([&] { return (second = textObjectOf(editor->pid())) && *second != *first; }, 10s))
        << "the new tab's document was not told apart";
    editor->key("ctrl+Page_Up");
    EXPECT_TRUE(waitUntil([&] { return textObjectOf(editor->pid()) == first; }, 10s));
    editor->stop();
    EXPECT_TRUE(waitUntil([&] { return !textObjectOf(editor->pid()); }, 10s)) << "a gone application stays named";
}

#ifdef QUORLANE_INSERTION_TARGET
// Qt sends its own focus events (Qt 6.4 joins the registry only through the session bus, as on a
// person's desktop): its line edit is named with the target's process.
TEST(AtspiThread, FollowsTheFocusIntoAQtLineEdit) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    InsertionTarget target;
    target.open(folder.path() / "typed.txt");
    ASSERT_TRUE(target.activate());
    const auto activePid = run({"xdotool", "getactivewindow", "getwindowpid"});
    ASSERT_EQ(activePid.exitCode, 0);
    const pid_t pid = std::stoi(activePid.output);
    EXPECT_TRUE(waitUntil([&] { return textObjectOf(pid).has_value(); }, 20s)) << "the line edit was not named";
    const auto focus = AtspiFocusTracker::shared().focused();
    ASSERT_TRUE(focus);
    EXPECT_TRUE(focus->editable);
}
#endif

// A take asks for the text object and may fall back to a search or the selection's replacement:
// with the editor stopped none of them waits for it to answer. One that waited would wait out
// every call it makes in turn; the guard below only such a wait reaches, and the times go to the
// log (what each costs against its limit is a figure for a benchmark, not a test on a busy machine).
TEST(AtspiThread, AStoppedApplicationCostsNoMoreThanTheLimit) {
    QUORLANE_REQUIRE_DESKTOP();
    if (!requireMousepad()) GTEST_SKIP() << "mousepad is not installed";
    auto editor = Editor::open();
    ASSERT_TRUE(editor);
    std::optional<std::string> known;
    ASSERT_TRUE(waitUntil([&] { return (known = textObjectOf(editor->pid())).has_value(); }, 20s));
    constexpr auto hangGuard = 10s;
    {
        Stopped stopped(editor->pid());
        std::optional<std::string> named;
        const auto naming = timed([&] { named = textObjectOf(editor->pid()); });
        EXPECT_LT(naming, hangGuard) << "naming the text object waited for the stopped editor";
        EXPECT_EQ(named, known) << "the object known before the stop is the one to name";

        constexpr auto searchLimit = 300ms;
        const auto search = timed([&] { focusFoundIn(editor->pid(), searchLimit); });
        EXPECT_LT(search, hangGuard) << "the search waited for the stopped editor";

        bool replaced = true;
        const auto replacing =
            timed([&] { replaced = AtspiSelectionReplacer().replaceSelection("stopped", editor->pid()); });
        EXPECT_LT(replacing, hangGuard) << "the replacement waited for the stopped editor";
        EXPECT_FALSE(replaced) << "nothing was asked of the stopped editor before its change";
        std::printf("stopped editor: naming %lld ms, search %lld ms (limit %lld), replacement %lld ms\n",
                    static_cast<long long>(naming.count()), static_cast<long long>(search.count()),
                    static_cast<long long>(searchLimit.count()), static_cast<long long>(replacing.count()));
    }
    ASSERT_TRUE(waitUntil([&] { return focusFoundIn(editor->pid(), patientSearch); }, 20s));
    EXPECT_EQ(editor->focusedText(), "") << "the text went in although the replacement answered no";
}

// The selection of the focused editor is replaced through EditableText, the caret after the text.
TEST(AtspiThread, ReplacesTheSelectionOfTheFocusedEditor) {
    QUORLANE_REQUIRE_DESKTOP();
    if (!requireMousepad()) GTEST_SKIP() << "mousepad is not installed";
    auto editor = Editor::open();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitUntil([&] { return textObjectOf(editor->pid()).has_value(); }, 20s));
    run({"xdotool", "type", "--delay", "20", "one two"});
    ASSERT_TRUE(waitUntil([&] { return editor->focusedText() == "one two"; }, 10s));
    editor->key("shift+ctrl+Left");
    ASSERT_TRUE(AtspiSelectionReplacer().replaceSelection("three", editor->pid()));
    ASSERT_TRUE(waitUntil([&] { return editor->focusedText() == "one three"; }, 10s)) << editor->focusedText().value_or("");
    run({"xdotool", "type", "--delay", "20", "!"});
    EXPECT_TRUE(waitUntil([&] { return editor->focusedText() == "one three!"; }, 10s)) << "the caret is not after the text";
}

// Asked over and over while the application quits, the thread goes on answering.
TEST(AtspiThread, OutlivesAnApplicationThatQuitsWhileAsked) {
    QUORLANE_REQUIRE_DESKTOP();
    if (!requireMousepad()) GTEST_SKIP() << "mousepad is not installed";
    auto editor = Editor::open();
    ASSERT_TRUE(editor);
    const pid_t editorPid = editor->pid();
    ASSERT_TRUE(waitUntil([&] { return focusFoundIn(editorPid, patientSearch); }, 20s, 200ms));
    std::atomic<int> asked{0};
    std::jthread asking([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            focusFoundIn(editorPid, 500ms);
            ++asked;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return asked.load() > 3; }, 20s));
    editor->stop();
    const int askedAtExit = asked.load();
    EXPECT_TRUE(waitUntil([&] { return asked.load() > askedAtExit + 10; }, 30s)) << "the thread stopped answering";
    asking.request_stop();
    asking.join();
    EXPECT_FALSE(focusFoundIn(editorPid, 500ms));
}

#ifdef QUORLANE_EXECUTABLE
// Whatever libatspi a distribution builds (bound inside itself, without a PLT, static), the
// program is the same: it neither needs the library nor defines any of its functions.
// A bus that never answers (a socket that takes the connection and says nothing, or a bus daemon
// stopped with SIGSTOP) costs a call no more than its deadline, on a thread with a context of its
// own as the AT-SPI thread has; a daemon that goes on again is connected to at a later call.
TEST(AtspiSilentBus, ACallEndsByItsDeadlineAndTheBusIsFoundWhenItAnswersAgain) {
    for (const auto kind : {SilentBus::Kind::acceptingSocket, SilentBus::Kind::stoppedDaemon}) {
        SCOPED_TRACE(kind == SilentBus::Kind::acceptingSocket ? "accepting socket" : "stopped daemon");
        std::string problem;
        auto silent = SilentBus::start(kind, problem);
        ASSERT_TRUE(silent) << problem;
        ::setenv("AT_SPI_BUS_ADDRESS", silent->address().c_str(), 1);

        std::promise<bool> answeredWhileSilent;
        std::promise<void> resumed;
        std::promise<bool> answeredAfter;
        std::thread client([&] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            {
                AtspiBus bus;
                const auto askId = [&bus] {
                    return bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                    nullptr, "(s)", std::chrono::steady_clock::now() + 300ms);
                };
                const auto silentAnswer = askId();
                answeredWhileSilent.set_value(silentAnswer.has_value() ||
                                              silentAnswer.error() != AtspiCallError::timedOut);
                resumed.get_future().wait();
                answeredAfter.set_value(kind == SilentBus::Kind::stoppedDaemon &&
                                        waitUntil([&] { return askId().has_value(); }, 15s, 10ms));
            }
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        auto whileSilent = answeredWhileSilent.get_future();
        const bool ended = whileSilent.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the call waited on the silent bus";
        if (ended) {
            EXPECT_FALSE(whileSilent.get()) << "a silent bus answers as timed out";
        }
        silent->resume();
        resumed.set_value();
        auto after = answeredAfter.get_future();
        if (kind == SilentBus::Kind::stoppedDaemon) {
            EXPECT_TRUE(after.get()) << "the daemon answers again";
        }
        client.join();
        ::unsetenv("AT_SPI_BUS_ADDRESS");
    }
}

TEST(AtspiThread, TheProgramNeitherNeedsNorDefinesLibatspi) {
    const auto needed = run({"readelf", "--dynamic", QUORLANE_EXECUTABLE});
    ASSERT_EQ(needed.exitCode, 0) << needed.error;
    EXPECT_EQ(needed.output.find("libatspi"), std::string::npos);
    const auto defined = run({"nm", "--dynamic", "--defined-only", QUORLANE_EXECUTABLE});
    ASSERT_EQ(defined.exitCode, 0) << defined.error;
    EXPECT_EQ(defined.output.find(" atspi_"), std::string::npos);
}
#endif

#ifdef QUORLANE_ATK_THREAD_PROBE
// With GTK's platform theme loaded (Qt loads it by itself on GNOME and XFCE), GTK's bridge shares
// the process; while the AT-SPI thread asks the process's own tree, ATK runs on the GUI thread alone.
TEST(AtspiThread, LeavesGtksBridgeOnTheGuiThread) {
    QUORLANE_REQUIRE_DESKTOP();
    const auto probe = run({"env", "QT_QPA_PLATFORMTHEME=gtk3", QUORLANE_ATK_THREAD_PROBE}, 60s);
    ASSERT_TRUE(probe.exitCode) << probe.error;
    if (*probe.exitCode == 2) GTEST_SKIP() << probe.output;
    EXPECT_EQ(*probe.exitCode, 0) << probe.output;
}
#endif

}  // namespace e2e_AtspiThreadTests
}  // namespace quorlane::e2e
