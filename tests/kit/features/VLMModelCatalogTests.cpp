#include <gtest/gtest.h>

#include "kit/features/ModelCatalog.hpp"
#include "kit/features/VLMModelCatalog.hpp"

namespace quorlane {
namespace {

TEST(ModelCatalog, RepoKey) {
    EXPECT_EQ(ModelCatalog::repoKey("mlx-community/Qwen3-1.7B-4bit"), "Qwen3-1.7B-4bit");
    EXPECT_EQ(ModelCatalog::repoKey("owner/"), "owner");
    EXPECT_EQ(ModelCatalog::repoKey("name"), "name");
    EXPECT_EQ(ModelCatalog::repoKey("a//b//"), "b");
    EXPECT_EQ(ModelCatalog::repoKey(""), std::nullopt);
    EXPECT_EQ(ModelCatalog::repoKey("///"), std::nullopt);
}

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

}  // namespace
}  // namespace quorlane
