// The keyboard check that follows every end-to-end test, and the key helper the tests share:
// a key pressed into a window that closes on it is released, so nothing auto-repeats into the
// next window.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/Desktop.hpp"
#include "e2e/HeldKeys.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_KeyboardHygieneTests {

using namespace std::chrono_literals;

std::optional<std::string> visibleWindowNamed(const std::string& name) {
    const auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, 5s);
    if (!found.exitCode || *found.exitCode != 0 || found.output.empty()) return std::nullopt;
    return found.output.substr(0, found.output.find('\n'));
}

TEST(KeyboardHygiene, AKeyLeftDownIsSeenAndReleased) {
    QUORLANE_REQUIRE_DESKTOP();
    ASSERT_EQ(run({"xdotool", "keydown", "shift"}).exitCode, 0);
    const auto held = heldKeys();
    EXPECT_NE(std::find(held.begin(), held.end(), "Shift_L"), held.end()) << ::testing::PrintToString(held);
    releaseHeldKeys();
    EXPECT_TRUE(heldKeys().empty());
}

TEST(KeyboardHygiene, ReturnThatClosesAWindowIsReleased) {
    QUORLANE_REQUIRE_DESKTOP();
    // An alert whose default button answers Return, as the application's alerts do.
    auto alert = Subprocess::start({"xmessage", "-name", "quorlane-keys", "-title", "Keyboard check", "-buttons",
                                    "Continue:7", "-default", "Continue", "Press Return"},
                                   {.quiet = true});
    ASSERT_TRUE(alert) << alert.error();
    std::optional<std::string> window;
    ASSERT_TRUE(waitUntil([&] { return (window = visibleWindowNamed("Keyboard check")).has_value(); }, 10s));
    ASSERT_TRUE(pressKeyIn(*window, "Return"));
    EXPECT_EQ(alert->waitFor(5s), 7);
    EXPECT_TRUE(heldKeys().empty()) << ::testing::PrintToString(heldKeys());
}

}  // namespace e2e_KeyboardHygieneTests
using namespace e2e_KeyboardHygieneTests;
}  // namespace quorlane::e2e
