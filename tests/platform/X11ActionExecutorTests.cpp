#include <gtest/gtest.h>

#include "platform/x11/X11ActionExecutor.hpp"

namespace quorlane {
namespace platform_X11ActionExecutorTests {

// A wait needs no display; it ends as soon as it hears the stop, not when its time is up.
TEST(X11ActionExecutor, AWaitEndsWhenInterrupted) {
    X11ActionExecutor executor(":nonexistent");
    int asked = 0;
    const auto result = executor.execute(AgentAction::wait(600'000), [&] { return ++asked > 3; });
    EXPECT_EQ(result, (ActionResult{false, true, "wait ended early (stopped)"}));
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(executor.execute(AgentAction::wait(0), [] { return false; }), (ActionResult{true, true, "waited"}));
}

}  // namespace platform_X11ActionExecutorTests
using namespace platform_X11ActionExecutorTests;
}  // namespace quorlane
