/*
 * Pins down the defaults, JSON form, limits and equality of SafetyPolicy. Decoding and validation
 * are separate steps: fromJson rejects wrong types and missing keys but lets numbers out of range
 * through, and validated then brings them into range. A policy read from JSON therefore has to
 * pass through validated, or be checked with isValid, before its numbers can be relied on to be in
 * range.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "agent/SafetyPolicy.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace agent_SafetyPolicyTests {

TEST(SafetyPolicy, DefaultIsAnInertDryRun) {
    const auto& d = SafetyPolicy::defaultValue();
    EXPECT_EQ(d.mode, ExecutionMode::dryRun);
    EXPECT_EQ(d.confirmation, ConfirmationPolicy::everyAction);
    EXPECT_TRUE(d.allowedBundleIDs.empty());
    EXPECT_EQ(d.maxStepsPerGoal, 20);
    EXPECT_EQ(d.minInterActionMs, 250);
    EXPECT_TRUE(d.allowDestructive);
    EXPECT_TRUE(d.isValid());
    // The JSON library sorts object keys by name, so the dumped text is stable and can be compared
    // whole.
    EXPECT_EQ(dumpJson(d.toJson()),
              R"({"allowDestructive":true,"allowedBundleIDs":[],"confirmation":"everyAction","maxStepsPerGoal":20,)"
              R"("minInterActionMs":250,"mode":"dryRun"})");
    EXPECT_EQ(SafetyPolicy::fromJson(d.toJson()), d);
}

TEST(SafetyPolicy, RoundTripsEveryField) {
    // Each value differs from the default, so a field lost in either direction would show up as a
    // default or a failure.
    const SafetyPolicy p{ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"b.app", "a.app"}, 7, 0, false};
    EXPECT_EQ(SafetyPolicy::fromJson(p.toJson()), p);
}

TEST(SafetyPolicy, DecodingIsStrict) {
    const auto full = SafetyPolicy::defaultValue().toJson();
    // Both helpers change a copy, so every case differs from a complete, valid policy in one key
    // only.
    auto with = [&](const char* key, nlohmann::json value) {
        auto j = full;
        j[key] = std::move(value);
        return j;
    };
    auto without = [&](const char* key) {
        auto j = full;
        j.erase(key);
        return j;
    };
    // There is no conversion between types: the text "20", the fraction 2.5 and the number 1 for a
    // boolean all fail. Mode names are matched with their exact case, and a missing key does not
    // fall back to its default.
    const nlohmann::json failing[] = {
        without("allowDestructive"),
        without("mode"),
        with("mode", nullptr),
        with("confirmation", "always"),
        with("mode", "auto"),
        with("mode", "DryRun"),
        with("allowedBundleIDs", "org.gnome.gedit"),
        with("allowedBundleIDs", nlohmann::json::array({"a", 1})),
        with("maxStepsPerGoal", "20"),
        with("maxStepsPerGoal", 2.5),
        with("minInterActionMs", true),
        with("allowDestructive", 1),
        nlohmann::json::array(),
    };
    for (const auto& j : failing) EXPECT_FALSE(SafetyPolicy::fromJson(j)) << j.dump();

    // Decoding does not clamp; unknown keys are ignored; duplicates in the list collapse.
    auto decoded = SafetyPolicy::fromJson(with("maxStepsPerGoal", 0));
    ASSERT_TRUE(decoded);
    // Zero lies below the smallest valid step count but is kept as read; only validated raises it
    // to 1.
    EXPECT_EQ(decoded->maxStepsPerGoal, 0);
    auto extra = with("allowedBundleIDs", nlohmann::json::array({"a", "a", "b"}));
    extra["future"] = 1;
    decoded = SafetyPolicy::fromJson(extra);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->allowedBundleIDs, (std::set<std::string>{"a", "b"}));
}

// Steps are held within 1 to 200 and the interval within 0 to 10000, both ends included. The other
// fields are set to values unlike the defaults, so a validation that rebuilt the policy from
// defaults would fail here.
TEST(SafetyPolicy, ValidationClampsTheNumbersOnly) {
    const std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cases[] = {
        // steps in, interval in, steps out, interval out
        {0, -1, 1, 0},
        {-3, 10001, 1, 10000},
        {201, 0, 200, 0},
        {1, 10000, 1, 10000},
        {INT64_MIN, INT64_MAX, 1, 10000},
        {20, 250, 20, 250},
    };
    for (auto [steps, interval, stepsOut, intervalOut] : cases) {
        SafetyPolicy p{ExecutionMode::confirmEach, ConfirmationPolicy::never, {"x"}, steps, interval, false};
        auto v = p.validated();
        EXPECT_EQ(v.maxStepsPerGoal, stepsOut);
        EXPECT_EQ(v.minInterActionMs, intervalOut);
        EXPECT_EQ(v.mode, ExecutionMode::confirmEach);
        EXPECT_EQ(v.confirmation, ConfirmationPolicy::never);
        EXPECT_EQ(v.allowedBundleIDs, std::set<std::string>{"x"});
        EXPECT_FALSE(v.allowDestructive);
        // A policy is valid exactly when validating changes nothing, as for 20 and 250.
        EXPECT_EQ(p.isValid(), v == p);
    }
}

TEST(SafetyPolicy, UserConfirmedLive) {
    const auto none = SafetyPolicy::userConfirmedLive(std::nullopt, std::nullopt);
    // Even after confirmation the policy allows one step and nothing destructive; with neither
    // identifier given, the allow list stays empty.
    EXPECT_EQ(none, (SafetyPolicy{ExecutionMode::autoExecuteBenign, ConfirmationPolicy::destructiveOnly, {}, 1, 0,
                                  false}));
    EXPECT_EQ(SafetyPolicy::userConfirmedLive("own", "front").allowedBundleIDs,
              (std::set<std::string>{"own", "front"}));
    EXPECT_EQ(SafetyPolicy::userConfirmedLive(std::nullopt, "front").allowedBundleIDs,
              std::set<std::string>{"front"});
}

TEST(SafetyPolicy, AllowListOrderDoesNotMatter) {
    auto a = SafetyPolicy::fromJson(nlohmann::json::parse(
        R"({"mode":"dryRun","confirmation":"never","allowedBundleIDs":["x","y"],"maxStepsPerGoal":3,)"
        R"("minInterActionMs":0,"allowDestructive":true})"));
    auto b = SafetyPolicy::fromJson(nlohmann::json::parse(
        R"({"mode":"dryRun","confirmation":"never","allowedBundleIDs":["y","x"],"maxStepsPerGoal":3,)"
        R"("minInterActionMs":0,"allowDestructive":true})"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Equal policies must hash alike, or the set below would keep both and hold three entries
    // where two are expected.
    EXPECT_EQ(std::hash<SafetyPolicy>{}(*a), std::hash<SafetyPolicy>{}(*b));
    std::unordered_set<SafetyPolicy> set{*a, *b, SafetyPolicy::defaultValue()};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
using namespace agent_SafetyPolicyTests;
}  // namespace quorlane
