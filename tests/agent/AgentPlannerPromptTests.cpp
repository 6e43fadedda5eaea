#include <gtest/gtest.h>

#include "agent/AgentPlannerPrompt.hpp"
#include "base/Text.hpp"

namespace quorlane {
namespace agent_AgentPlannerPromptTests {

TEST(AgentPlannerPrompt, SystemPromptShape) {
    const std::string_view text = AgentPlannerPrompt::system;
    EXPECT_EQ(text.size(), 823u);  // ASCII throughout
    EXPECT_TRUE(Text::isValidUtf8(text));
    const auto lines = Text::split(text, "\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("You are a computer-use agent operating a Linux screen."));
    EXPECT_TRUE(lines[0].ends_with("(omit fields not needed by the action):"));
    EXPECT_TRUE(lines[1].starts_with(R"({"action": <name>, "coordinate": [x, y],)"));
    EXPECT_TRUE(lines[1].ends_with(R"("duration": <seconds>})"));
    EXPECT_NE(lines[2].find(R"(For "key", text is a chord like "ctrl+s" or "Return".)"), std::string::npos);
    EXPECT_TRUE(lines[2].ends_with("Output ONLY the JSON object."));
    EXPECT_EQ(text.find("macOS"), std::string_view::npos);
    EXPECT_EQ(text.find("cmd"), std::string_view::npos);
}

}  // namespace
using namespace agent_AgentPlannerPromptTests;
}  // namespace quorlane
