/*
 * Pins how pointing answers are judged and summed up. GroundingScorer turns a predicted point and
 * a target rectangle into a hit flag and a distance. GroundingScoreboard folds a list of case
 * results into totals and averages that also travel as JSON. GroundingSuites supplies the
 * nine-case grid those results refer to, and one case here feeds a grid target back into the
 * scorer to tie the two together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Json.hpp"
#include "inference/GroundingScoreboard.hpp"
#include "inference/GroundingScorer.hpp"
#include "inference/GroundingSuites.hpp"

namespace quorlane {
namespace inference_GroundingBenchmarkTests {

// Case id, goal and action stay fixed, so a test varies just what the scoreboard aggregates. Pass
// std::nullopt as the last argument for a case the model left unanswered.
GroundingCaseResult result(bool hit, double distance, std::int64_t latencyMs, std::optional<Point> predicted = Point{0.5, 0.5}) {
    return {"grid-MC", "Click the single rectangular box on the screen.", predicted, hit, distance, latencyMs, "left_click"};
}

TEST(GroundingScorer, ScoresHitsAndCappedDistances) {
    const Rect box{{0.42, 0.44}, {0.16, 0.12}};  // centred on (0.5, 0.5)
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<Point> predicted;
        GroundingScorer::Score expected;
        const char* label;
    };
    // Distance runs from the box's centre, the border counts as inside, and 1.0 is the cap. The
    // corner (0.42, 0.44) is hypot(0.08, 0.06) = 0.1 away and still a hit, while a point 2.0 away
    // scores 1.0, the same as no answer or NaN.
    const Case cases[] = {
        {std::nullopt, {false, 1.0}, "no answer"},
        {Point{0.5, 0.5}, {true, 0}, "centre"},
        {Point{0.58, 0.5}, {true, std::hypot(0.58 - 0.5, 0)}, "on the right edge"},
        {Point{0.42, 0.44}, {true, std::hypot(0.08, 0.06)}, "on a corner"},
        {Point{0.6, 0.5}, {false, std::hypot(0.6 - 0.5, 0)}, "just outside"},
        {Point{2.5, 0.5}, {false, 1.0}, "2.0 away"},
        {Point{nan, 0.5}, {false, 1.0}, "not a number"},
    };
    for (const auto& c : cases) {
        const auto score = GroundingScorer::score(c.predicted, box);
        EXPECT_EQ(score.hit, c.expected.hit) << c.label;
        EXPECT_NEAR(score.distance, c.expected.distance, 1e-12) << c.label;
    }
}

TEST(GroundingScoreboard, SummarisesResults) {
    // With no results the averages must not divide by zero, and the mean distance falls back to
    // 1.0, the worst score, so an empty run cannot pass for a perfect one.
    const GroundingScoreboard empty("qwen", {});
    EXPECT_EQ(empty.total, 0);
    EXPECT_EQ(empty.hits, 0);
    EXPECT_EQ(empty.accuracy, 0);
    EXPECT_EQ(empty.meanDistance, 1.0);
    EXPECT_EQ(empty.meanLatencyMs, 0);

    // Misses count towards the mean distance too: (0.0 + 0.5 + 0.25) / 3 = 0.25.
    const GroundingScoreboard board("qwen", {result(true, 0.0, 1), result(false, 0.5, 2), result(true, 0.25, 2)});
    EXPECT_EQ(board.model, "qwen");
    EXPECT_EQ(board.total, 3);
    EXPECT_EQ(board.hits, 2);
    EXPECT_DOUBLE_EQ(board.accuracy, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(board.meanDistance, 0.25);
    EXPECT_EQ(board.meanLatencyMs, 1);  // 5 / 3, truncated

    // Latencies whose sum leaves 64 bits still average correctly.
    const auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(GroundingScoreboard("m", {result(true, 0, max), result(true, 0, max)}).meanLatencyMs, max);
}

TEST(GroundingScoreboard, RoundTripsAsJson) {
    const GroundingScoreboard board("qwen", {result(true, 0.1, 120), result(false, 1.0, 80, std::nullopt)});
    const auto json = board.toJson();
    EXPECT_FALSE(json["results"][1].contains("predicted"));
    EXPECT_EQ(json["results"][0]["predicted"], nlohmann::json::parse("[0.5,0.5]"));
    // The trip goes through text, so values such as 0.1 and 2-result averages must survive
    // printing and parsing exactly.
    EXPECT_EQ(GroundingScoreboard::fromJson(parseJson(dumpJson(json)).value()), board);

    // An explicit null reads the same as a key that was left out.
    auto nullPoint = json["results"][1];
    nullPoint["predicted"] = nullptr;
    EXPECT_EQ(GroundingCaseResult::fromJson(nullPoint), board.results[1]);
    auto missing = json;
    // The averages are required on reading; they are not recomputed from the results when one is
    // absent.
    missing.erase("meanLatencyMs");
    EXPECT_FALSE(GroundingScoreboard::fromJson(missing));
    auto badPoint = json["results"][0];
    badPoint["predicted"] = nlohmann::json::parse("[0.5]");
    EXPECT_FALSE(GroundingCaseResult::fromJson(badPoint));
}

TEST(GroundingSuites, CalibrationGridCoversNinePositions) {
    const auto& grid = GroundingSuites::calibrationGrid();
    ASSERT_EQ(grid.size(), 9u);
    const char* ids[] = {"grid-TL", "grid-TC", "grid-TR", "grid-ML", "grid-MC", "grid-MR", "grid-BL", "grid-BC", "grid-BR"};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(grid[i].id, ids[i]);
        EXPECT_EQ(grid[i].goal, "Click the single rectangular box on the screen.");
        EXPECT_EQ(grid[i].target.size, (Size{0.16, 0.12}));
    }
    // Written as the centre plus minus half the size (0.16 / 2 = 0.08, 0.12 / 2 = 0.06), because a
    // rounded sum need not equal the literal 0.07.
    EXPECT_EQ(grid[0].target.origin, (Point{0.15 + -0.08, 0.12 + -0.06}));
    EXPECT_EQ(grid[8].target.origin, (Point{0.85 + -0.08, 0.88 + -0.06}));
    const auto centre = GroundingScorer::score(Point{0.5, 0.5}, grid[4].target);
    EXPECT_TRUE(centre.hit);
    EXPECT_NEAR(centre.distance, 0, 1e-12);
    EXPECT_EQ(GroundingCase::fromJson(grid[4].toJson()), grid[4]);

    // The three names yield the address of the one shared grid, not a copy. Lookup is exact: case
    // and trailing blanks matter, and an unknown name gives nullptr.
    for (const char* name : {"calibration", "grid", "calibrationGrid"}) EXPECT_EQ(GroundingSuites::named(name), &grid) << name;
    for (const char* name : {"Grid", "", "calibration "}) EXPECT_EQ(GroundingSuites::named(name), nullptr) << name;
}

}  // namespace
using namespace inference_GroundingBenchmarkTests;
}  // namespace quorlane
