#include <gtest/gtest.h>

#include "models/GroundingModelCatalog.hpp"

namespace quorlane {
namespace models_GroundingModelCatalogTests {

namespace Catalog = GroundingModelCatalog;

TEST(GroundingModelCatalog, DefaultIsTheRunnableQ8File) {
    const std::string expected = std::string(Catalog::locateAnythingCppRepo) + ":locate-anything-q8_0.gguf";
    EXPECT_EQ(Catalog::defaultLocateAnythingModel, expected);
    const auto* spec = Catalog::spec(Catalog::defaultLocateAnythingModel);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(spec->runtimeSupported);
    EXPECT_EQ(spec->fileName, "locate-anything-q8_0.gguf");
    EXPECT_EQ(spec->runtime, BackendCategory::native);
}

TEST(GroundingModelCatalog, LookupByIdOrRepository) {
    ASSERT_EQ(Catalog::known().size(), 4u);
    // The bare repository id finds the first row that lives there: the q8_0 file.
    const auto* byRepo = Catalog::spec(Catalog::locateAnythingCppRepo);
    ASSERT_NE(byRepo, nullptr);
    EXPECT_EQ(byRepo->id, Catalog::locateAnythingCppQ8);
    ASSERT_NE(Catalog::spec(Catalog::locateAnythingCppQ4), nullptr);
    EXPECT_EQ(Catalog::spec(Catalog::locateAnythingCppQ4)->displayName, "LocateAnything 3B GGUF (q4_k)");

    const auto* mlx = Catalog::spec("mlx-community/LocateAnything-3B-8bit");
    ASSERT_NE(mlx, nullptr);
    EXPECT_FALSE(mlx->runtimeSupported);

    for (std::string id : {std::string(" ") + std::string(Catalog::defaultLocateAnythingModel),
                           std::string("MLX-community/LocateAnything-3B-8bit"), std::string(""),
                           std::string("grounding.plannerVLM")})
        EXPECT_EQ(Catalog::spec(id), nullptr) << id;
}

TEST(GroundingModelCatalog, SupportedHoldsTheTwoGgufRows) {
    const auto rows = Catalog::supported();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, Catalog::locateAnythingCppQ8);
    EXPECT_EQ(rows[1].id, Catalog::locateAnythingCppQ4);
}

TEST(GroundingModelCatalog, ModelIdsAndDetails) {
    const std::string q8(Catalog::locateAnythingCppQ8);
    EXPECT_EQ(Catalog::modelID(q8), "grounding.locateanything:" + q8);
    EXPECT_EQ(Catalog::id(Catalog::modelID(q8)), q8);
    EXPECT_EQ(Catalog::id("grounding.locateanything:"), "");
    EXPECT_EQ(Catalog::id("grounding.LocateAnything:x"), std::nullopt);
    EXPECT_EQ(Catalog::id("grounding.plannerVLM"), std::nullopt);

    EXPECT_EQ(Catalog::spec(q8)->technicalDetails(), (ModelTechnicalDetails{"3B", "q8_0", "GGUF", std::nullopt}));
    // A row that is no single GGUF file says where it runs.
    EXPECT_EQ(Catalog::spec(Catalog::locateAnything8Bit)->technicalDetails(),
              (ModelTechnicalDetails{"3B", "8-bit", "on-device (MLX)", std::nullopt}));
}

}  // namespace
using namespace models_GroundingModelCatalogTests;
}  // namespace quorlane
