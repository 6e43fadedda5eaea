/*
 * Pins the names and required permissions of the features, the equality rule of a feature's run
 * state, and the behaviour an agent inherits from its interface. Feature names are checked in both
 * directions, as the text written to JSON and as the only text that decodes back. The agent tests
 * use a small implementation that answers synchronously, so they can look at the results right
 * after each call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ScreenInventoryCommand.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "appmodel/AgentControlling.hpp"
#include "appmodel/FeatureID.hpp"
#include "appmodel/FeatureRunState.hpp"
#include "appmodel/WindowSearchControlling.hpp"
#include "base/Json.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {
namespace appmodel_FeatureModelTests {

// The rows follow the order of allCases, because the loop compares the two by position. A feature
// added to the enum fails the size check until it has a row here.
TEST(FeatureID, NamesAndRequiredPermissions) {
    struct Row {
        FeatureID id;
        std::string_view name;
        PermissionSet permissions;
    };
    const std::vector<Row> rows{
        {FeatureID::windowManager, "windowManager", {Permission::accessibility}},
        {FeatureID::speechToText, "speechToText", {Permission::accessibility, Permission::microphone}},
        {FeatureID::windowSearch, "windowSearch", {Permission::accessibility, Permission::screenRecording}},
        {FeatureID::agent, "agent", {Permission::accessibility, Permission::screenRecording}},
    };
    const auto cases = allCases<FeatureID>();
    // Has to stop the test on a mismatch, since the loop indexes cases with the row count.
    ASSERT_EQ(cases.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(cases[i], rows[i].id);
        EXPECT_EQ(enumName(rows[i].id), rows[i].name);
        EXPECT_EQ(requiredPermissions(rows[i].id), rows[i].permissions) << rows[i].name;
        EXPECT_EQ(jsonEnum(rows[i].id), nlohmann::json(rows[i].name));
        EXPECT_EQ(decodeJson<FeatureID>(nlohmann::json(rows[i].name)), rows[i].id);
    }
}

TEST(FeatureID, OnlyExactNamesDecode) {
    // Matching is exact: other capitals, underscores, a leading space and the empty string are all
    // refused, with no trimming or case folding.
    for (const char* bad : {"WindowSearch", "windowsearch", "speech_to_text", "Agent", " agent", ""}) {
        EXPECT_FALSE(enumFromName<FeatureID>(bad)) << bad;
        EXPECT_FALSE(decodeJson<FeatureID>(nlohmann::json(bad))) << bad;
    }
    // 2 is the position of windowSearch in the case list, so this shows that a number is not taken
    // as an index.
    EXPECT_FALSE(decodeJson<FeatureID>(nlohmann::json(2)));
}

TEST(FeatureRunState, EqualityComparesMissingPermissionsOnlyWhenGated) {
    using S = FeatureRunState;
    EXPECT_EQ(S::gated({Permission::microphone}), S::gated({Permission::microphone}));
    EXPECT_NE(S::gated({Permission::microphone}), S::gated({Permission::screenRecording}));
    // Gated with nothing missing is still a different state from disabled; the case is compared
    // before any permissions matter.
    EXPECT_NE(S::gated({}), S::disabled());
    EXPECT_EQ(S::running(), S::running());
    EXPECT_NE(S::running(), S::failedToStart());
    // A stray payload on another case does not matter.
    S odd = S::running();
    // The field can be written on any state, so equality has to ignore it outside the gated case.
    odd.missing = {Permission::accessibility};
    EXPECT_EQ(odd, S::running());
}

// Implements only what a minimal agent has to; the inventory calls keep their defaults.
class MinimalAgent final : public AgentControlling {
public:
    bool start() override { return true; }
    void stop() override {}
    void apply(const Configuration&) override {}
    // Calls the completion before returning, which lets a test read the results without waiting.
    void run(std::string goal, GoalCompletion completion) override {
        completion({ActionResult{true, true, "did " + goal}});
    }
    void abort() override { ++aborts; }
    int aborts = 0;
};

// Holders of a plain FeatureRuntime find out by a dynamic cast what it can do. The cast to an
// interface the object does not implement gives null, and the successful one shares ownership with
// the original pointer.
TEST(AgentControlling, RuntimeIsReachedByCastingTheFeatureRuntime) {
    std::shared_ptr<FeatureRuntime> runtime = std::make_shared<MinimalAgent>();
    auto agent = std::dynamic_pointer_cast<AgentControlling>(runtime);
    ASSERT_TRUE(agent);
    EXPECT_FALSE(std::dynamic_pointer_cast<WindowSearchControlling>(runtime));
    std::vector<ActionResult> results;
    agent->run("open mail", [&](std::vector<ActionResult> r) { results = std::move(r); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].note, "did open mail");
}

// MinimalAgent overrides none of the three overloads, so each call lands in the interface's own
// version, which still answers through the callback. Overriding just one of them in MinimalAgent
// would hide the other two from these calls.
TEST(AgentControlling, InventoryCommandsAnswerThroughTheDefault) {
    MinimalAgent agent;
    const ScreenInventoryCommand command{3, ScreenInventoryActionKind::click};
    const ScreenInventorySnapshot snapshot{};
    const auto execution = ScreenInventoryCommandExecution::userConfirmedLive;
    const ActionResult expected{false, false, "screen inventory actions are not available in this build"};

    std::vector<ActionResult> answers;
    // Captures the vector by reference, so copies of the callback all add to the same list. Three
    // equal answers at the end mean no call was left without one.
    auto collect = [&](ActionResult r) { answers.push_back(std::move(r)); };
    agent.performScreenInventoryCommand(command, collect);
    agent.performScreenInventoryCommand(command, execution, collect);
    agent.performScreenInventoryCommand(command, snapshot, execution, collect);
    EXPECT_EQ(answers, std::vector<ActionResult>(3, expected));
}

}  // namespace
using namespace appmodel_FeatureModelTests;
}  // namespace quorlane
