#include <gtest/gtest.h>

#include "models/VLMModelCatalog.hpp"

namespace quorlane {
namespace models_VLMModelCatalogTests {

TEST(VLMModelCatalog, Lookups) {
    const auto planner = VLMModelCatalog::spec("lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", ModelModality::planner);
    ASSERT_TRUE(planner);
    EXPECT_EQ(planner->defaultMaxTokens, 768);
    EXPECT_EQ(planner->adapterID, "planner.json");
    EXPECT_EQ(planner->coordinateConvention, CoordinateConvention::normalized1000);
    EXPECT_EQ(planner->id(), "planner:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit");
    EXPECT_FALSE(VLMModelCatalog::spec("mlx-community/Qwen3.6-27B-4bit", ModelModality::grounding));
    EXPECT_EQ(VLMModelCatalog::approxBytes("mlx-community/Qwen3.6-27B-4bit", ModelModality::grounding, 3'500'000'000),
              3'500'000'000);
    EXPECT_EQ(VLMModelCatalog::models(ModelModality::vision).size(), 8u);
    EXPECT_EQ(VLMModelCatalog::models(ModelModality::planner).back().repoID, "Hcompany/Holo-3.1-4B");
    EXPECT_EQ(VLMModelCatalog::spec("mlx-community/LFM2-VL-450M-8bit", ModelModality::vision)->describePromptID,
              "describe.concise");
    EXPECT_EQ(enumFromName<CoordinateConvention>("Normalized1000"), std::nullopt);
}

TEST(VLMModelCatalog, TechnicalDetailsAndCoordinateSpaces) {
    const auto rows = VLMModelCatalog::known();
    EXPECT_EQ(rows[0].technicalDetails(), (ModelTechnicalDetails{"4B", "6-bit", "MLX", std::nullopt}));
    EXPECT_EQ(rows[10].technicalDetails(), (ModelTechnicalDetails{"4B", std::nullopt, "MLX", std::nullopt}));
    EXPECT_NE(rows[0].id(), rows[1].id());
    EXPECT_EQ(space(CoordinateConvention::pixels), ModelCoordinateSpace::imagePixels());
    EXPECT_EQ(space(CoordinateConvention::normalized1000), ModelCoordinateSpace::downsampledPixels(Size{1000, 1000}));
    EXPECT_EQ(space(CoordinateConvention::unit), ModelCoordinateSpace::normalizedUnit());
}

}  // namespace
using namespace models_VLMModelCatalogTests;
}  // namespace quorlane
