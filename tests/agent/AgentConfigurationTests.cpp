/*
 * Checks how an agent configuration is built from JSON, written back, clamped, compared and
 * hashed. Text goes through decode() into fromJson(), and the result is compared with the defaults
 * or with hand-built values. Two kinds of bad input are kept apart: a broken policy or planner
 * section falls back and decoding still succeeds, while a wrongly typed "enabled" or a root that
 * is not an object makes the whole decode fail. Range checks cover both decoding and validated().
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "agent/AgentConfiguration.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace agent_AgentConfigurationTests {

// The text itself must be well-formed JSON, because parse() throws on a syntax error. The returned
// error therefore reports only what fromJson() rejected, such as a wrong type.
std::expected<AgentConfiguration, JsonDecodeError> decode(const std::string& text) {
    return AgentConfiguration::fromJson(nlohmann::json::parse(text));
}

// Holds a full policy with its values inside the permitted ranges, so it comes back unchanged. It
// is a bare JSON object, ready to be spliced in after a "policy" key.
const std::string listedPolicy =
    R"({"mode":"autoExecuteBenign","confirmation":"never","allowedBundleIDs":["org.gnome.gedit"],)"
    R"("maxStepsPerGoal":5,"minInterActionMs":100,"allowDestructive":false})";

TEST(AgentConfiguration, DefaultIsDisabledAndInert) {
    const auto& d = AgentConfiguration::defaultValue();
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.policy, SafetyPolicy::defaultValue());
    EXPECT_EQ(d.vlmPlanner, VLMPlannerConfiguration::defaultValue());
    EXPECT_TRUE(d.isValid());
    const auto json = d.toJson();
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["enabled"], false);
    EXPECT_EQ(json["policy"], SafetyPolicy::defaultValue().toJson());
    EXPECT_EQ(json["vlmPlanner"], VLMPlannerConfiguration::defaultValue().toJson());
    // Comparing an expected with a plain value is false when it holds an error, so this proves
    // both that decoding succeeded and that nothing was lost on the way.
    EXPECT_EQ(AgentConfiguration::fromJson(json), d);
}

TEST(AgentConfiguration, Decoding) {
    const auto& d = AgentConfiguration::defaultValue();
    // The fields are filled by position and must mirror listedPolicy: at most 5 steps, 100 ms
    // between actions, nothing destructive.
    SafetyPolicy listed{
        ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"org.gnome.gedit"}, 5, 100, false};
    auto custom = VLMPlannerConfiguration::defaultValue();
    custom.modelID = "m";
    custom.maxTokens = 2048;  // stored validated: 9999 comes back clamped

    struct Case {
        std::string json;
        bool enabled;
        SafetyPolicy policy;
        VLMPlannerConfiguration planner;
    };
    // Missing, null and unusable sections all lead to the defaults, and unknown keys are ignored.
    // The sections fall back independently: in the row with the one-key policy, the planner still
    // takes "m" and has 9999 tokens cut to 2048.
    const Case cases[] = {
        {R"({})", false, d.policy, d.vlmPlanner},
        {R"({"enabled": true})", true, d.policy, d.vlmPlanner},
        {R"({"enabled": null, "policy": null, "vlmPlanner": null})", false, d.policy, d.vlmPlanner},
        {R"({"enabled": true, "policy": )" + listedPolicy + "}", true, listed, d.vlmPlanner},
        // A policy missing one key, or naming an unknown mode, is replaced whole.
        {R"({"enabled": true, "policy": {"mode": "autoExecuteBenign"}, "vlmPlanner": {"modelID": "m", "maxTokens": 9999}})",
         true, d.policy, custom},
        {R"({"policy": {"mode":"auto","confirmation":"never","allowedBundleIDs":[],"maxStepsPerGoal":5,)"
         R"("minInterActionMs":100,"allowDestructive":false}})",
         false, d.policy, d.vlmPlanner},
        {R"({"policy": [], "vlmPlanner": {"grounded": "yes"}, "unknown": 1})", false, d.policy, d.vlmPlanner},
        {R"({"vlmPlanner": "default"})", false, d.policy, d.vlmPlanner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto agent = decode(c.json);
        // The fatal form is needed because the next lines dereference the result. It ends the
        // whole test, so later rows are not tried after a failed decode.
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->enabled, c.enabled);
        EXPECT_EQ(agent->policy, c.policy);
        EXPECT_EQ(agent->vlmPlanner, c.planner);
    }
}

TEST(AgentConfiguration, DecodedPolicyIsClamped) {
    // Each row holds the steps and interval put in, then those expected back. 0 steps rises to 1
    // and 500 drops to 200, while -5 ms rises to 0 and 20000 drops to 10000.
    const std::tuple<int, int, int, int> cases[] = {{0, -5, 1, 0}, {500, 20000, 200, 10000}};
    for (auto [steps, interval, stepsOut, intervalOut] : cases) {
        const auto text = R"({"policy": {"mode":"dryRun","confirmation":"never","allowedBundleIDs":[],)"
                          R"("maxStepsPerGoal":)" +
                          std::to_string(steps) + R"(,"minInterActionMs":)" + std::to_string(interval) +
                          R"(,"allowDestructive":true}})";
        auto agent = decode(text);
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->policy.maxStepsPerGoal, stepsOut);
        EXPECT_EQ(agent->policy.minInterActionMs, intervalOut);
    }
}

// Unlike a bad policy, a bad "enabled" is not replaced by a default, even beside a valid policy.
// The number 1 and the string "true" are not taken as booleans, and a root that is an array or a
// bare boolean fails too.
TEST(AgentConfiguration, WronglyTypedEnabledFailsTheSection) {
    for (const std::string& text : {R"({"enabled": "true", "policy": )" + listedPolicy + "}",
                                    std::string(R"({"enabled": 1})"), std::string("[]"), std::string("true")})
        EXPECT_FALSE(decode(text)) << text;
}

TEST(AgentConfiguration, ValidationKeepsEnabled) {
    AgentConfiguration a{false, SafetyPolicy::defaultValue(), VLMPlannerConfiguration::defaultValue()};
    a.policy.maxStepsPerGoal = 0;
    a.vlmPlanner.deliberateSamples = 50;
    EXPECT_FALSE(a.isValid());
    // Clamping pulls each field to its nearest bound: 0 steps becomes 1 and 50 samples become 8.
    // The switch is left as it was, which is checked for both false and true.
    const auto v = a.validated();
    EXPECT_FALSE(v.enabled);
    EXPECT_EQ(v.policy.maxStepsPerGoal, 1);
    EXPECT_EQ(v.vlmPlanner.deliberateSamples, 8);
    a.enabled = true;
    EXPECT_TRUE(a.validated().enabled);
    EXPECT_TRUE(v.isValid());
}

TEST(AgentConfiguration, AllowListOrderIsIgnored) {
    auto a = decode(R"({"policy": {"mode":"dryRun","confirmation":"never","allowedBundleIDs":["x","y"],)"
                    R"("maxStepsPerGoal":3,"minInterActionMs":0,"allowDestructive":true}})");
    auto b = decode(R"({"policy": {"mode":"dryRun","confirmation":"never","allowedBundleIDs":["y","x"],)"
                    R"("maxStepsPerGoal":3,"minInterActionMs":0,"allowDestructive":true}})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::hash<AgentConfiguration>{}(*a), std::hash<AgentConfiguration>{}(*b));
    // Equal values must also hash alike, or an unordered set would keep both. Here the two
    // orderings collapse into one entry and the default adds the second.
    std::unordered_set<AgentConfiguration> set{*a, *b, AgentConfiguration::defaultValue()};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
using namespace agent_AgentConfigurationTests;
}  // namespace quorlane
