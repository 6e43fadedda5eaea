// The agent's XTest executor on a real X server: a click and typed text reach a test window
// (xev, which prints what it receives), characters the keyboard layout lacks included.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "agent/InputAuditLog.hpp"
#include "base/Clock.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/x11/X11ActionExecutor.hpp"
#include "platform/x11/X11WindowEnumerator.hpp"

namespace quorlane::e2e {
namespace e2e_AgentExecutorTests {

using namespace std::chrono_literals;

TEST(AgentExecutor, AClickAndTypedTextArriveInAWindow) {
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
        5s));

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
    EXPECT_TRUE(waitUntil([&] { return saw("ButtonPress event") && saw("button 1,"); }, 5s)) << xev->output();
    for (const std::string text : {"\"H\"", "\"i\"", "\"é\"", "\"!\"", "Return"})
        EXPECT_TRUE(waitUntil([&] { return saw(text); }, 5s)) << text << "\n" << xev->output();
    // Every posted event was stamped, and no label names what was typed.
    const auto report = audit->report();
    EXPECT_EQ(report.find("é"), std::string::npos);
    EXPECT_GT(audit->snapshot().first.size(), 10u);
}

}  // namespace e2e_AgentExecutorTests
using namespace e2e_AgentExecutorTests;
}  // namespace quorlane::e2e
