// The frontmost application as the shell follows it: _NET_ACTIVE_WINDOW changes reported with the
// owning process and its WM_CLASS.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/x11/X11ActiveWindowWatcher.hpp"

namespace quorlane::e2e {
namespace e2e_ShellFrontmostApplicationTests {

using namespace std::chrono_literals;

TEST(ShellFrontmostApplication, ActivationsAreReportedWithProcessAndClass) {
    QUORLANE_REQUIRE_DESKTOP();
    // Every access to `seen` takes this mutex, because reports may arrive while the test is
    // polling. Both are declared before the watcher and so outlive it and its callback.
    std::mutex mutex;
    std::vector<ActiveWindowInfo> seen;
    X11ActiveWindowWatcher watcher;
    ASSERT_TRUE(watcher.start([&](const ActiveWindowInfo& info) {
        std::lock_guard lock(mutex);
        seen.push_back(info);
    }));
    // Takes the lock itself, so it must not be called with the mutex held.
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    ASSERT_TRUE(waitUntil([&] { return count() >= 1; }, 5s));  // the state at start comes first

    // The two lists run in step: ids[i] is the window of the process windows[i].
    std::vector<Subprocess> windows;
    std::vector<std::string> ids;
    for (const char* name : {"quorlane-front-a", "quorlane-front-b"}) {
        // The -name option sets the instance part of WM_CLASS, while the class part stays
        // "Xmessage"; the checks below rely on both.
        auto started = Subprocess::start({"xmessage", "-name", name, "-geometry", "300x120+200+200", name},
                                         Subprocess::Options{false, true});
        ASSERT_TRUE(started) << started.error();
        windows.push_back(std::move(*started));
        std::optional<WindowBox> box;
        ASSERT_TRUE(waitUntil([&] { return (box = findWindow({"--classname", name})).has_value(); }, 5s));
        ids.push_back(box->id);
        // xmessage does not name its process; the property is set for it, as toolkits do.
        const auto set = run({"xprop", "-id", box->id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                              std::to_string(windows.back().pid())});
        ASSERT_EQ(set.exitCode, 0) << set.error;
    }

    for (std::size_t i : {0u, 1u}) {
        run({"xdotool", "windowactivate", "--sync", ids[i]});
        const std::string name = i == 0 ? "quorlane-front-a" : "quorlane-front-b";
        ASSERT_TRUE(waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                // Only the newest report counts, since opening the windows may already have
                // reported either name.
                return !seen.empty() && seen.back().instanceName == name;
            },
            5s))
            << name << " was not reported";
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.back().className, "Xmessage");
        // xdotool prints window ids in decimal, so they convert directly.
        EXPECT_EQ(seen.back().window, std::stoul(ids[i]));
        EXPECT_EQ(seen.back().processID, std::optional<std::int32_t>(windows[i].pid()));
    }

    watcher.stop();
    const auto after = count();
    // The second window was activated last, so this is a real change that a running watcher would
    // report.
    run({"xdotool", "windowactivate", "--sync", ids[0]});
    EXPECT_EQ(count(), after);  // nothing arrives once stopped
    for (auto& w : windows) w.stop();
}

}  // namespace
using namespace e2e_ShellFrontmostApplicationTests;
}  // namespace quorlane::e2e
