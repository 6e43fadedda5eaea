/*
 * Pins the text and symbol shown for a model status and the rules by which two statuses are equal.
 */
#include <gtest/gtest.h>

#include <limits>

#include "models/ModelStatus.hpp"

namespace quorlane {
namespace models_ModelStatusTests {

TEST(ModelStatus, LabelsAndGlyphs) {
    // The percentage is rounded to a whole number: 0.425 is 42.5 percent and shows as 43. A NaN
    // fraction reads like a download without a known fraction, so no "nan%" reaches the label.
    const struct {
        ModelStatus status;
        const char* label;
        const char* glyph;
    } cases[] = {
        {ModelStatus::downloading(), "downloading\u2026", "\u21BB"},
        {ModelStatus::downloading(0.425), "downloading 43%", "\u21BB"},
        {ModelStatus::downloading(0.005), "downloading 1%", "\u21BB"},  // halves away from zero
        {ModelStatus::downloading(1.0), "downloading 100%", "\u21BB"},
        {ModelStatus::downloading(std::numeric_limits<double>::quiet_NaN()), "downloading\u2026", "\u21BB"},
        {ModelStatus::loading(), "loading\u2026", "\u21BB"},
        {ModelStatus::checking(), "checking\u2026", "\u21BB"},
        {ModelStatus::failed("disk full"), "failed (disk full)", "\u26A0"},
        {ModelStatus::unknown(), "\u2014", "\u2022"},
        {ModelStatus::notDownloaded(), "not downloaded", "\u2913"},
        {ModelStatus::ready(), "ready", "\u2713"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.menuLabel(), c.label);
        EXPECT_EQ(c.status.glyph(), c.glyph);
    }
}

// A download with a fraction differs from one without, and the reason is part of a failure's
// identity.
TEST(ModelStatus, EqualityComparesPayloadsOfTheSameCase) {
    EXPECT_EQ(ModelStatus::downloading(), ModelStatus::downloading());
    EXPECT_NE(ModelStatus::downloading(), ModelStatus::downloading(0.5));
    EXPECT_EQ(ModelStatus::failed("a"), ModelStatus::failed("a"));
    EXPECT_NE(ModelStatus::failed("a"), ModelStatus::failed("b"));
    EXPECT_NE(ModelStatus::ready(), ModelStatus::unknown());
    EXPECT_TRUE(ModelStatus::ready().isReady());
    // Even at 100 percent a download is not ready; that takes the ready status itself.
    EXPECT_FALSE(ModelStatus::downloading(1.0).isReady());
}

}  // namespace
using namespace models_ModelStatusTests;
}  // namespace quorlane
