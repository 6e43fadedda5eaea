/*
 * Pins the exact wording that the planner prompts send to a model. The system prompt is checked by
 * size, line layout and key phrases, the user texts by their goal line, window list and closing
 * reminder, and the outcome line by its full text. A deliberate change of wording has to be
 * matched here, including the byte counts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/AgentPlannerPrompt.hpp"
#include "base/Text.hpp"

namespace quorlane {
namespace agent_AgentPlannerPromptTests {

TEST(AgentPlannerPrompt, SystemPromptShape) {
    const std::string_view text = AgentPlannerPrompt::system;
    EXPECT_EQ(text.size(), 823u);  // ASCII throughout
    EXPECT_TRUE(Text::isValidUtf8(text));
    const auto lines = Text::split(text, "\n");
    // Must be fatal, since lines[0] to lines[2] are indexed below. Two line breaks give three
    // parts: the introduction, the JSON shape and the rules.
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


// Leaves the title as an optional because the list treats the two cases differently: no title
// gives "- Files", while an empty one still gets the dash, as in "- Editor — ".
WindowInfo promptWindow(std::string app, std::optional<std::string> title) {
    WindowInfo w;
    w.appName = std::move(app);
    w.title = std::move(title);
    return w;
}

TEST(AgentPlannerPrompt, UserTextsListTwelveWindowsThenTheReminder) {
    EXPECT_EQ(AgentPlannerPrompt::user("save it", {}), "Goal: save it\n" + std::string(AgentPlannerPrompt::contractReminder));
    std::vector<WindowInfo> windows{promptWindow("Files", std::nullopt), promptWindow("Editor", ""),
                                    promptWindow("Browser", "News")};
    // Adds titles 0 to 16, making 20 windows with the three above. Twelve are listed, so nine
    // extras fit and the last one shown is number 8.
    for (int i = 0; i < 17; ++i) windows.push_back(promptWindow("Extra", std::to_string(i)));
    const auto text = AgentPlannerPrompt::toolFirstUser("g", windows);
    EXPECT_TRUE(text.starts_with("Goal: g\nCandidate windows on screen:\n- Files\n- Editor — \n- Browser — News\n"));
    EXPECT_NE(text.find("- Extra — 8\n"), std::string::npos);
    EXPECT_EQ(text.find("- Extra — 9"), std::string::npos);
    EXPECT_TRUE(text.ends_with(AgentPlannerPrompt::toolCallReminder));
    EXPECT_EQ(AgentPlannerPrompt::contractReminder.size(), 141u);
    EXPECT_EQ(AgentPlannerPrompt::toolCallReminder.size(), 180u);
}

TEST(AgentPlannerPrompt, OutcomeLines) {
    EXPECT_EQ(AgentPlannerPrompt::outcomeLine(std::nullopt), "");
    // An empty verification result adds no "NOT VERIFIED" line and an empty target text adds no
    // target line, so a single line remains. With no feedback at all the text is empty.
    EXPECT_EQ(AgentPlannerPrompt::outcomeLine(OutcomeFeedback{"left click @ (1, 2)", true, "ok", std::nullopt, ""}),
              "Previous action: left click @ (1, 2) — executed (ok).\n");
    // Here the verdict is an explicit false, which differs from having none: it adds the warning,
    // and the target text follows on a line of its own.
    EXPECT_EQ(AgentPlannerPrompt::outcomeLine(OutcomeFeedback{"p", false, "n", false, "Untitled"}),
              "Previous action: p — did not execute (n).\n"
              "NOT VERIFIED: the expected effect is not visible yet — wait, do not pile on more input.\n"
              "Current target text (ground truth): Untitled\n");
}

}  // namespace
using namespace agent_AgentPlannerPromptTests;
}  // namespace quorlane
