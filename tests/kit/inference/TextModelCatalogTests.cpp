#include <gtest/gtest.h>

#include "kit/inference/TextModelCatalog.hpp"
#include "kit/support/Json.hpp"

namespace quorlane {
namespace {

TEST(TextModelCatalog, RepositoryIdSyntax) {
    for (const char* id : {"owner/model", "owner/model.v2_x-y", "owner/modèle", "mlx-community/Qwen3-1.7B-4bit"})
        EXPECT_TRUE(TextModelCatalog::isValidRepoID(id)) << id;
    for (const char* id : {"owner/model/extra", "owner/", "/model", "model", "owner /model", "owner/model ", "",
                           "../model", "owner/..", "./x", "owner/a+b", "owner/a\u200Bb"})
        EXPECT_FALSE(TextModelCatalog::isValidRepoID(id)) << id;
    EXPECT_EQ(TextModelCatalog::known().front().repoID, TextModelCatalog::defaultRepoID);
}

TEST(TextModelCatalog, NormalisesCustomModels) {
    const std::vector<TextModelSpec> input{
        {" owner/a ", " \n", -5, false, " qwen3 "},
        {"mlx-community/Qwen3-4B-4bit", "Known", 1, true, std::nullopt},
        {"owner/a", "Again", 1, true, std::nullopt},
        {"owner b", "Bad", 1, true, std::nullopt},
        {"owner/c", " C ", 7, true, " "},
    };
    const std::vector<TextModelSpec> expected{
        {"owner/a", "owner/a", 0, false, "qwen3"},
        {"owner/c", "C", 7, true, ""},
    };
    EXPECT_EQ(TextModelCatalog::normalizedCustomModels(input), expected);
}

TEST(TextModelSpec, JsonForm) {
    TextModelSpec spec{"o/m", "M", 12, true, std::nullopt};
    EXPECT_EQ(dumpJson(spec.toJson()), R"({"approxBytes":12,"displayName":"M","repoID":"o/m","runtimeSupported":true})");
    EXPECT_EQ(TextModelSpec::fromJson(spec.toJson()), spec);
    spec.modelType = "llama";
    EXPECT_EQ(TextModelSpec::fromJson(spec.toJson()), spec);
    for (const char* text : {R"({"repoID": "o/m", "displayName": "M", "approxBytes": 1})",
                             R"({"repoID": "o/m", "displayName": "M", "approxBytes": "1", "runtimeSupported": true})",
                             R"({"repoID": "o/m", "displayName": "M", "approxBytes": 1, "runtimeSupported": true, "modelType": 3})"})
        EXPECT_FALSE(TextModelSpec::fromJson(nlohmann::json::parse(text))) << text;
}

}  // namespace
}  // namespace quorlane
