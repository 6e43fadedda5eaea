// The running application is the window manager: Alt + Super moves the window under the
// pointer, Ctrl + Super resizes it, and the menu's switches reach the engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellWindowGestureTests {

using namespace std::chrono_literals;

// A failed ASSERT leaves only this helper, not the test that called it: the failure is recorded
// and the test's next step still runs.
void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.error;
}

class ShellWindowGestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    }
    // Runs after a failed or skipped test too. An ASSERT that returns between keydown and keyup
    // would otherwise leave the modifiers held on the desktop for whatever runs next.
    void TearDown() override {
        if (desktopAvailable()) run({"xdotool", "keyup", "alt", "super", "ctrl"});
    }

    // Waits until the window's box satisfies `condition`; the last box seen.
    std::optional<WindowBox> waitForBox(const std::string& id, const std::function<bool(const WindowBox&)>& condition) {
        std::optional<WindowBox> box;
        // Each poll overwrites `box`, so a timeout returns the last reading, or nothing if that
        // reading failed. Callers therefore compare the numbers again after checking that there is
        // a box.
        waitUntil([&] { return (box = windowGeometry(id)) && condition(*box); }, 5s);
        return box;
    }

    ShellHarness shell;
};

TEST_F(ShellWindowGestureTest, ChordsMoveAndResizeTheWindowUnderThePointer) {
    shell.markOnboarded();
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return m.at("items").at(0).at("title") == "● Active"; }))
        << shell.log();

    // `-name` sets the instance name that `--classname` searches for below.
    auto message = Subprocess::start({"xmessage", "-name", "quorlane-shell-gesture", "-geometry", "420x260+300+200",
                                      "Quorlane shell gesture test"},
                                     Subprocess::Options{false, true});
    ASSERT_TRUE(message) << message.error();
    std::optional<WindowBox> start;
    ASSERT_TRUE(waitUntil([&] { return (start = findWindow({"--classname", "quorlane-shell-gesture"})).has_value(); }, 5s));
    // Aims from the measured box, not the requested geometry, as the window manager may place the
    // window elsewhere. A 420x260 window at 300,200 puts the pointer at 510,330.
    xdotool({"mousemove", "--sync", std::to_string(start->x + start->width / 2),
             std::to_string(start->y + start->height / 2)});

    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "40", "30"});
    auto moved = waitForBox(start->id, [&](const WindowBox& b) { return b.x == start->x + 40 && b.y == start->y + 30; });
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, start->x + 40);
    EXPECT_EQ(moved->y, start->y + 30);
    EXPECT_EQ(moved->width, start->width);
    xdotool({"keyup", "super", "alt"});

    // Moving switched off in the menu: the chord no longer moves, resizing still works.
    ASSERT_EQ(shell.control({"menu-trigger Move  ("}).value_or(""), "ok\n");
    // The chord must wait until the menu shows the item unchecked, or the drag could still meet
    // the old setting.
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json& m) {
        const auto* item = menuItem(m, {"Move  ("});
        return item && !item->at("checked").get<bool>();
    }));
    // A drag that should do nothing gives no change to wait for, so its check comes after the
    // resize: had it worked, x would be 30 and y 20 more than in `moved`. The pointer ends 30,20
    // off the centre, still inside the window for the resize.
    xdotool({"keydown", "alt", "super"});
    xdotool({"mousemove_relative", "--", "30", "20"});
    xdotool({"keyup", "super", "alt"});
    xdotool({"keydown", "ctrl", "super"});
    xdotool({"mousemove_relative", "--", "50", "40"});
    // The size grows by the pointer's travel: 420x260 becomes 470x300.
    const auto resized =
        waitForBox(start->id, [&](const WindowBox& b) { return b.width == moved->width + 50 && b.height == moved->height + 40; });
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, moved->width + 50);
    EXPECT_EQ(resized->height, moved->height + 40);
    EXPECT_EQ(resized->x, moved->x);  // the move with the chord switched off did nothing
    EXPECT_EQ(resized->y, moved->y);
    xdotool({"keyup", "super", "ctrl"});

    message->stop();
    EXPECT_EQ(app->stop(5s), 0);
}

}  // namespace
using namespace e2e_ShellWindowGestureTests;
}  // namespace quorlane::e2e
