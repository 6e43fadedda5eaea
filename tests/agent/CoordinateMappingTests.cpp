/*
 * Checks the conversion between desktop points and the coordinates a model answers in. A mapping
 * pairs a coordinate space with an observation: a model point is scaled to image pixels, divided
 * by the capture scale and shifted by the display origin. A chain lists the same steps as
 * transforms running from desktop to model, so resolving to the desktop undoes them from last to
 * first. The fixture display sits away from (0, 0), so a lost origin shift shows up in the
 * results.
 */
#include <gtest/gtest.h>

#include "agent/CoordinateMapping.hpp"

namespace quorlane {
namespace agent_CoordinateMappingTests {

// A 1440 × 900 point display at (100, 50), captured at twice its resolution.
AgentObservation retina(double scale = 2) { return {std::nullopt, {2880, 1800}, {{100, 50}, {1440, 900}}, scale, std::nullopt}; }

// The presence check returns from this helper when it fails, so the dereferences below run only
// when both points exist.
void expectNear(std::optional<Point> actual, std::optional<Point> expected, const std::string& label) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << label;
    if (!actual) return;
    EXPECT_NEAR(actual->x, expected->x, 1e-9) << label;
    EXPECT_NEAR(actual->y, expected->y, 1e-9) << label;
}

TEST(CoordinateMapping, ModelPointsResolveToTheDesktopOrToNothing) {
    struct Case {
        ModelCoordinateSpace space;
        double scale;
        Point model;
        std::optional<Point> desktop;
        const char* label;
    };
    // Unit centre: 0.5 × 2880 = 1440 pixels, / 2 = 720 points, + 100 = 820. Pixel 2882 lands at
    // 1541, past the right edge at 1540, and gives nothing. With scale 0 taken as 1, the far
    // corner lands at (2980, 1850), also outside.
    const Case cases[] = {
        {ModelCoordinateSpace::imagePixels(), 2, {0, 0}, Point{100, 50}, "origin"},
        {ModelCoordinateSpace::imagePixels(), 2, {2880, 1800}, Point{1540, 950}, "far edge is inside"},
        {ModelCoordinateSpace::imagePixels(), 2, {2882, 0}, std::nullopt, "past the edge"},
        {ModelCoordinateSpace::normalizedUnit(), 2, {0.5, 0.5}, Point{820, 500}, "unit centre"},
        {ModelCoordinateSpace::downsampledPixels({1000, 1000}), 2, {500, 500}, Point{820, 500}, "grid centre"},
        {ModelCoordinateSpace::imagePixels(), 0, {2880, 1800}, std::nullopt, "scale 0 counts as 1"},
        {ModelCoordinateSpace::imagePixels(), -1, {0, 0}, Point{100, 50}, "negative scale counts as 1"},
    };
    for (const auto& c : cases) expectNear(CoordinateMapping{c.space, retina(c.scale)}.toGlobalPoint(c.model), c.desktop, c.label);

    const auto pixels = [](ModelCoordinateSpace space, Point p) { return CoordinateMapping{space, retina()}.toImagePixels(p); };
    EXPECT_EQ(pixels(ModelCoordinateSpace::normalizedUnit(), {0.5, 0.5}), (Point{1440, 900}));
    EXPECT_EQ(pixels(ModelCoordinateSpace::downsampledPixels({1000, 1000}), {500, 500}), (Point{1440, 900}));
    // A degenerate target axis keeps the factor 1.
    EXPECT_EQ(pixels(ModelCoordinateSpace::downsampledPixels({0, 1000}), {500, 500}), (Point{500, 900}));
}

TEST(CoordinateMapping, AnObservationsOwnChainWinsOverTheSpace) {
    auto cropped = retina();
    // The standard pixel chain plus a crop that starts 100 pixels in.
    cropped.chain = CoordinateChain::forObservation(cropped, ModelCoordinateSpace::imagePixels())
                        .appending(PixelTransform::translate({-100, -100}, "crop"));
    // The normalized space would put (0, 0) at (100, 50). The chain instead undoes the crop first:
    // 0 + 100 = 100 pixels, / 2 = 50 points, and the display origin brings that to (150, 100).
    const CoordinateMapping mapping{ModelCoordinateSpace::normalizedUnit(), cropped};
    expectNear(mapping.toGlobalPoint({0, 0}), Point{150, 100}, "crop");
    EXPECT_EQ(cropped.chain->provenance(), "display \u2192 backingScale \u2192 crop");
}

TEST(CoordinateChain, StepsComposeInvertAndName) {
    const auto standard = CoordinateChain::forObservation(retina(), ModelCoordinateSpace::normalizedUnit());
    const Point model = standard.toModel({820, 500});
    EXPECT_NEAR(model.x, 0.5, 1e-12);
    EXPECT_NEAR(model.y, 0.5, 1e-12);
    EXPECT_EQ(standard.provenance(), "display \u2192 backingScale \u2192 normalize");
    // Composition starts from the identity transform, whose label stays in front, while
    // provenance() names just the steps.
    EXPECT_EQ(standard.composed().label, "identity\u2192display\u2192backingScale\u2192normalize");

    const CoordinateChain empty;
    EXPECT_EQ(empty.toModel({3, 4}), (Point{3, 4}));
    EXPECT_EQ(empty.resolveToDesktop({3, 4}), (Point{3, 4}));
    EXPECT_EQ(empty.composed(), PixelTransform::identity());
    EXPECT_EQ(empty.provenance(), "");

    const auto t = PixelTransform{{2, 3}, {5, 6}, "t"};
    const auto composed = PixelTransform::identity().then(t);
    EXPECT_EQ(composed.scale, t.scale);
    EXPECT_EQ(composed.offset, t.offset);
    EXPECT_EQ(composed.label, "identity\u2192t");
    EXPECT_EQ((PixelTransform{{1, 1}, {0, 0}, "a"}.then(PixelTransform{{1, 1}, {0, 0}, ""}).label), "a");
    // Inverting is (p - offset) / scale: y gives (10 - 6) / 2 = 2, while the zero x scale yields 0
    // instead of a division by zero.
    EXPECT_EQ((PixelTransform{{0, 2}, {5, 6}, "flat"}.invert({9, 10})), (Point{0, 2}));
}

}  // namespace
using namespace agent_CoordinateMappingTests;
}  // namespace quorlane
