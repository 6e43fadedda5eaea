/*
 * Fixes the JSON form and the equality rules of the values that pass between adapters, transports
 * and the orchestrator. Most cases write a value with toJson, read it back with fromJson and
 * compare, some by way of text, and then damage one key to see decoding fail. The rest cover equal
 * values that must hash alike, output kinds that must stay distinct, and the mapping from model
 * coordinates to the screen.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "InferenceFakes.hpp"
#include "base/Json.hpp"
#include "inference/BoundingBox.hpp"
#include "inference/ModelOutput.hpp"
#include "inference/ParseContext.hpp"
#include "inference/TurnState.hpp"
#include "inference/WireRequest.hpp"
#include "inference/WireResponse.hpp"

namespace quorlane {
namespace inference_InferenceWireTests {

// Holds just the required fields. The user text is empty but not optional, so it still appears in
// the JSON.
WireRequest bare() {
    return WireRequest{"sys", "", std::nullopt, 256, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TEST(WireRequest, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    const auto json = bare().toJson();
    // Comparing text is stable because nlohmann::json keeps object keys sorted by default.
    EXPECT_EQ(dumpJson(json), R"({"maxTokens":256,"systemPrompt":"sys","userText":""})");
    auto decoded = WireRequest::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bare());
    // Null reads as absent; a missing required key does not decode.
    auto withNulls = json;
    withNulls["image"] = nullptr;
    withNulls["topP"] = nullptr;
    EXPECT_EQ(WireRequest::fromJson(withNulls), bare());
    auto missing = json;
    missing.erase("maxTokens");
    EXPECT_FALSE(WireRequest::fromJson(missing));
}

TEST(WireRequest, EveryFieldRoundTrips) {
    // Sets each optional field, with a zero byte and a 255 in the image to catch code that treats
    // the bytes as text.
    const WireRequest full{"sys",
                           "what next?",
                           std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 255},
                           512,
                           std::vector<WireToolSpec>{{R"({"type":"function"})"}},
                           OutcomeFeedback{"left_click (10, 20)", false, "blocked", std::nullopt, "Save"},
                           0.2,
                           0.95,
                           1.05};
    const auto json = full.toJson();
    // The image is written as standard base64: six bytes make eight characters without padding,
    // and the final slash comes from the 255.
    EXPECT_EQ(json["image"], "iVBORwD/");
    EXPECT_FALSE(json["outcome"].contains("verified"));
    EXPECT_EQ(WireRequest::fromJson(json), full);
    EXPECT_EQ(WireRequest::fromJson(parseJson(dumpJson(json)).value()), full);

    auto badImage = json;
    // Blanks and "!" are not base64, and a damaged image fails the whole request instead of being
    // dropped.
    badImage["image"] = "not base64!";
    EXPECT_FALSE(WireRequest::fromJson(badImage));
}

TEST(WireRequest, EqualityTellsAbsentFromEmptyAndEveryByte) {
    auto a = bare();
    auto b = bare();
    b.toolSpecs = std::vector<WireToolSpec>{};
    EXPECT_NE(a, b);
    a.image = std::vector<std::uint8_t>{1, 2, 3};
    // After this copy the two requests agree in everything, so the last image byte alone has to
    // make them differ.
    b = a;
    (*b.image)[2] = 4;
    EXPECT_NE(a, b);
}

TEST(WireResponse, ToolCallsAreOptional) {
    const WireResponse none{"text", std::nullopt};
    EXPECT_EQ(dumpJson(none.toJson()), R"({"rawText":"text"})");
    const WireResponse calls{"", std::vector<WireToolCall>{{"done", R"({"text":"ok"})"}}};
    EXPECT_EQ(WireResponse::fromJson(calls.toJson()), calls);
    // The raw text is required even when tool calls are present.
    EXPECT_FALSE(WireResponse::fromJson(nlohmann::json::parse(R"({"toolCalls":[]})")));
}

TEST(BoundingBox, StandardizedRectanglesAreEqualAndHashAlike) {
    const BoundingBox a{{{0, 0}, {10, 10}}, "button", 0.9};
    // Starting at (10, 10) with a size of -10 × -10 covers the same area as a, so the two must be
    // equal and, for use in hashed containers, hash alike.
    const BoundingBox b{{{10, 10}, {-10, -10}}, "button", 0.9};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<BoundingBox>{}(a), std::hash<BoundingBox>{}(b));
    // Minus zero equals zero but has other bits, so a hash over the raw bits would separate equal
    // boxes.
    const BoundingBox negativeZero{{{-0.0, 0}, {10, 10}}, "button", 0.9};
    EXPECT_EQ(std::hash<BoundingBox>{}(a), std::hash<BoundingBox>{}(negativeZero));
    EXPECT_NE(a, (BoundingBox{{{0, 0}, {10, 10}}, std::nullopt, 0.9}));

    EXPECT_EQ(dumpJson(a.toJson()), R"({"confidence":0.9,"label":"button","rect":[[0,0],[10,10]]})");
    EXPECT_EQ(BoundingBox::fromJson(a.toJson()), a);
    // A rectangle is a pair of pairs, origin then size; four flat numbers do not decode.
    EXPECT_FALSE(BoundingBox::fromJson(nlohmann::json::parse(R"({"rect":[0,0,10,10],"confidence":1})")));
}

TEST(ConversationToken, EqualRawTextsCollapse) {
    std::unordered_set<ConversationToken> tokens{{"a"}, {"a"}, {"b"}};
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_EQ(ConversationToken::fromJson(ConversationToken{"a"}.toJson()), ConversationToken{"a"});
    EXPECT_EQ(TurnState::fromJson(TurnState{{"x", "y"}}.toJson()), (TurnState{{"x", "y"}}));
}

TEST(ModelOutput, CasesNeverCompareEqualAcrossEachOther) {
    const WindowDescription note{"note", 0.8};
    // Same description and no actions, yet the kind of output still counts in the comparison.
    EXPECT_NE(ModelOutput::text(note), ModelOutput::mixed(note, {}));
    EXPECT_EQ(ModelOutput::mixed(note, {}), ModelOutput::mixed(note, {}));
    EXPECT_NE(ModelOutput::text(note), ModelOutput::text({"note", 0.5}));
    EXPECT_NE(ModelOutput::actions({}), ModelOutput::regions({}));
}

TEST(ParseContext, MappingExistsExactlyWithAnObservation) {
    ParseContext context{ModelCoordinateSpace::normalizedUnit(), std::nullopt};
    EXPECT_FALSE(context.mapping());
    context.observation = test::screen();
    ASSERT_TRUE(context.mapping());
    EXPECT_EQ(context.mapping()->space, ModelCoordinateSpace::normalizedUnit());
    // Half of 1440 plus the origin 100 is 820, and half of 900 plus 50 is 500.
    EXPECT_EQ(context.mapping()->toGlobalPoint({0.5, 0.5}), (Point{820, 500}));
}

}  // namespace
using namespace inference_InferenceWireTests;
}  // namespace quorlane
