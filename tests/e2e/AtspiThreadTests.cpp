// The AT-SPI thread against a real application on the private desktop, while another thread runs
// the default GLib context the way Qt's loop does on the GUI thread.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiThread.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_AtspiThreadTests {

using namespace std::chrono_literals;

// Runs the process's default context until destroyed, as the GUI thread does.
class DefaultContextRunner {
public:
    DefaultContextRunner()
        : thread_([](std::stop_token stop) {
              GMainContext* context = g_main_context_default();
              while (!stop.stop_requested()) {
                  while (g_main_context_iteration(context, FALSE)) {
                  }
                  std::this_thread::sleep_for(1ms);
              }
          }) {}

private:
    std::jthread thread_;
};

bool focusFoundIn(pid_t pid) {
    bool found = false;
    AtspiThread::shared().run(
        [&] { found = findAtspiFocus(pid, 500ms, [](AtspiAccessible*) { return true; }) != nullptr; });
    return found;
}

// libatspi opens a direct connection to an application it talks to and would hand it to the
// default context; it is read on the AT-SPI thread instead. The editor then quits while it is
// being asked, and the thread goes on answering.
TEST(AtspiThread, KeepsTheConnectionsItOpensToApplicationsAndOutlivesOneThatQuits) {
    QUORLANE_REQUIRE_DESKTOP();
    if (run({"sh", "-c", "command -v mousepad"}).exitCode != 0) GTEST_SKIP() << "mousepad is not installed";
    DefaultContextRunner gui;
    AtspiThread& thread = AtspiThread::shared();
    thread.run([] {});
    ASSERT_GT(thread.connectionsKept(), 0) << "the bus itself was left to the default context";
    const int keptBefore = thread.connectionsKept();

    test::TempDir folder;
    // Its own settings and session folders: no document of an earlier run comes back.
    auto editor = Subprocess::start({"env", "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                     "XDG_DATA_HOME=" + (folder.path() / "data").string(), "mousepad"});
    ASSERT_TRUE(editor) << editor.error();
    std::optional<WindowBox> window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "Mousepad$"})).has_value(); }, 20s));
    ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);
    const pid_t editorPid = editor->pid();

    EXPECT_TRUE(waitUntil([&] { return focusFoundIn(editorPid); }, 20s, 200ms));
    EXPECT_TRUE(waitUntil([&] { return thread.connectionsKept() > keptBefore; }, 10s))
        << "the direct connection to the editor was left to the default context";

    std::atomic<int> asked{0};
    std::jthread asking([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            focusFoundIn(editorPid);
            ++asked;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return asked.load() > 3; }, 20s));
    editor->stop();
    const int askedAtExit = asked.load();
    EXPECT_TRUE(waitUntil([&] { return asked.load() > askedAtExit + 10; }, 30s)) << "the thread stopped answering";
    asking.request_stop();
    asking.join();
    EXPECT_FALSE(focusFoundIn(editorPid));
}

}  // namespace e2e_AtspiThreadTests
}  // namespace quorlane::e2e
