/*
 * Checks how resolve lays a list of SettingsOverride layers over default settings, and how
 * CapabilitySet behaves as a set and in JSON. Layers apply in list order: a present value replaces
 * the earlier one, except for capabilities, which are intersected.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "base/Json.hpp"
#include "inference/ResolvedSettings.hpp"

namespace quorlane {
namespace inference_ResolvedSettingsTests {

const ResolvedSettings defaults{"describe the window", 256, std::nullopt, 1, ModelCoordinateSpace::imagePixels(),
                                CapabilitySet::of({CapabilitySet::describe, CapabilitySet::plan}), std::nullopt};

TEST(ResolvedSettings, LaterLayersWinAndAbsentFieldsKeepTheValue) {
    EXPECT_EQ(resolve({}, defaults), defaults);

    // Traced for maxTokens: the default 256 becomes 512 with the small layer and 1024 with the
    // large one. An empty layer after the small one leaves 512.
    SettingsOverride small;
    small.maxTokens = 512;
    SettingsOverride large;
    large.maxTokens = 1024;
    large.reasoningEffort = 2;
    EXPECT_EQ(resolve({small, large}, defaults).maxTokens, 1024);
    EXPECT_EQ(resolve({small, SettingsOverride{}}, defaults).maxTokens, 512);

    // The absent allowedCapabilities is the one field that leaves its default standing.
    SettingsOverride everything{"be terse", 64, 3, 4, ModelCoordinateSpace::downsampledPixels({1280, 800}), std::nullopt, "holo"};
    const auto resolved = resolve({everything, SettingsOverride{}}, defaults);
    EXPECT_EQ(resolved, (ResolvedSettings{"be terse", 64, 3, 4, ModelCoordinateSpace::downsampledPixels({1280, 800}),
                                          defaults.capabilities, "holo"}));
    // Nothing can make an optional setting absent again.
    EXPECT_EQ(resolve({large, SettingsOverride{}}, defaults).reasoningEffort, 2);
    EXPECT_EQ(resolve({SettingsOverride{}}, defaults).coordinateSpace, ModelCoordinateSpace::imagePixels());
    // Nothing is clamped.
    SettingsOverride negative;
    negative.maxTokens = -5;
    EXPECT_EQ(resolve({negative}, defaults).maxTokens, -5);
}

TEST(ResolvedSettings, AllowedCapabilitiesOnlyNarrow) {
    SettingsOverride planAndAct;
    planAndAct.allowedCapabilities = CapabilitySet::of({CapabilitySet::plan, CapabilitySet::act});
    SettingsOverride describeOnly;
    describeOnly.allowedCapabilities = CapabilitySet::describe;
    // Describe and plan, cut down to plan and act, leave plan: act is not gained by being allowed.
    // Cutting that down to describe leaves nothing.
    EXPECT_EQ(resolve({planAndAct}, defaults).capabilities, CapabilitySet::plan);
    EXPECT_EQ(resolve({planAndAct, describeOnly}, defaults).capabilities, CapabilitySet{});
}

TEST(CapabilitySet, IsCodedAsItsRawValue) {
    const auto planAndAct = CapabilitySet::plan | CapabilitySet::act;
    // Act is 4, as the last check shows, so plan is 2 and together they are 6.
    EXPECT_EQ(planAndAct.rawValue, 6);
    EXPECT_EQ(dumpJson(planAndAct.toJson()), "6");
    EXPECT_EQ(CapabilitySet::fromJson(planAndAct.toJson()), planAndAct);
    EXPECT_EQ(dumpJson(CapabilitySet{}.toJson()), "0");
    EXPECT_FALSE(CapabilitySet::fromJson(nlohmann::json("plan")));
    EXPECT_TRUE(planAndAct.contains(CapabilitySet::act));
    // contains asks for every member of the given set, so having act without regions is not
    // enough.
    EXPECT_FALSE(planAndAct.contains(CapabilitySet::of({CapabilitySet::act, CapabilitySet::regions})));
    EXPECT_EQ(planAndAct - CapabilitySet::plan, CapabilitySet::act);
    // Equal sets must also hash alike, or the unordered set would keep both.
    EXPECT_EQ(std::unordered_set<CapabilitySet>({CapabilitySet::act, CapabilitySet{4}}).size(), 1u);
}

}  // namespace
using namespace inference_ResolvedSettingsTests;
}  // namespace quorlane
