/*
 * Checks the catalogue of text models: which repository IDs are valid, how custom rows are cleaned
 * and joined to the built-in ones, which models can be selected, and which count as downloaded.
 * Custom rows are handed over raw, since the lookups clean them before use. Disk checks run
 * against FolderDisk, an in-memory models directory with folder names, sizes and unfinished marks.
 * The last test covers the JSON form of a row.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "models/ModelDiskLocating.hpp"
#include "models/TextModelCatalog.hpp"

namespace quorlane {
namespace models_TextModelCatalogTests {

TEST(TextModelCatalog, RepositoryIdSyntax) {
    for (const char* id : {"owner/model", "owner/model.v2_x-y", "owner/modèle", "mlx-community/Qwen3-1.7B-4bit"})
        EXPECT_TRUE(TextModelCatalog::isValidRepoID(id)) << id;
    // An ID is exactly two non-empty parts around one slash. Blanks, "+", an invisible zero-width
    // space and parts made only of dots are refused, while the list above shows that accented
    // letters are allowed.
    for (const char* id : {"owner/model/extra", "owner/", "/model", "model", "owner /model", "owner/model ", "",
                           "../model", "owner/..", "./x", "owner/a+b", "owner/a\u200Bb"})
        EXPECT_FALSE(TextModelCatalog::isValidRepoID(id)) << id;
    EXPECT_EQ(TextModelCatalog::known().front().repoID, TextModelCatalog::defaultRepoID);
}

TEST(TextModelCatalog, NormalisesCustomModels) {
    // Each row meets a different rule: one to repair, one that repeats a built-in model, one that
    // repeats an earlier ID, one with an invalid ID, and one with blanks to trim.
    const std::vector<TextModelSpec> input{
        {" owner/a ", " \n", -5, false, " qwen3 "},
        {"mlx-community/Qwen3-4B-4bit", "Known", 1, true, std::nullopt},
        {"owner/a", "Again", 1, true, std::nullopt},
        {"owner b", "Bad", 1, true, std::nullopt},
        {"owner/c", " C ", 7, true, " "},
    };
    // The first "owner/a" wins over the later one. Its blank name becomes the ID and its size of
    // -5 becomes 0. A blank model type ends up as an empty string, not as a missing one.
    const std::vector<TextModelSpec> expected{
        {"owner/a", "owner/a", 0, false, "qwen3"},
        {"owner/c", "C", 7, true, ""},
    };
    EXPECT_EQ(TextModelCatalog::normalizedCustomModels(input), expected);
}

std::vector<std::string> repoIDs(const std::vector<TextModelSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& spec : specs) out.push_back(spec.repoID);
    return out;
}

TEST(TextModelCatalog, LookupsOverBuiltInAndCustomRows) {
    const std::vector<TextModelSpec> custom{{" owner/a ", "A", 7, true, "llama"}, {"owner/off", "Off", 3, false, "x"}};
    const auto all = TextModelCatalog::all(custom);
    // Six built-in rows come first, then both custom ones: all() keeps "owner/off" although it
    // cannot run, unlike selectableModels().
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[6].repoID, "owner/a");  // cleaned
    EXPECT_EQ(TextModelCatalog::spec("owner/a", custom)->approxBytes, 7);
    EXPECT_EQ(TextModelCatalog::spec("mlx-community/qwen3-4b-4bit", custom), std::nullopt);  // case-sensitive
    // The last argument is the fallback for an ID found in neither list; a known model ignores it,
    // as the next line but one shows from the other side.
    EXPECT_EQ(TextModelCatalog::approxBytes("mlx-community/Qwen3-4B-4bit", {}, 1), 2'500'000'000);
    EXPECT_EQ(TextModelCatalog::approxBytes("owner/none", custom, 1), 1);

    EXPECT_EQ(TextModelCatalog::supportedModelTypes().size(), 54u);
    EXPECT_TRUE(TextModelCatalog::supportedModelTypes().contains("lille-130m"));
    EXPECT_FALSE(TextModelCatalog::supportedModelTypes().contains("Qwen3"));

    EXPECT_EQ(TextModelCatalog::known()[0].technicalDetails(),
              (ModelTechnicalDetails{"1.7B", "4-bit", "MLX text", std::nullopt}));
    // This row has no quantisation to show, so that field stays empty instead of holding a guess.
    EXPECT_EQ(TextModelCatalog::known()[5].technicalDetails(),
              (ModelTechnicalDetails{"20B", std::nullopt, "MLX text", std::nullopt}));
}

TEST(TextModelCatalog, SelectableModels) {
    const std::vector<TextModelSpec> custom{{"owner/a", "A", 7, true, std::nullopt},
                                            {"owner/off", "Off", 3, false, std::nullopt}};
    const auto everything = [](const TextModelSpec&) { return true; };
    const auto listed = TextModelCatalog::selectableModels(" someone/x ", custom, everything);
    ASSERT_EQ(listed.size(), 8u);  // the placeholder, six built-in rows, one runnable custom model
    EXPECT_EQ(listed[0], (TextModelSpec{"someone/x", "someone/x", 0, true, std::nullopt}));
    EXPECT_EQ(listed[7].repoID, "owner/a");

    // The filter applies to the placeholder too: with "someone/x" refused, the six built-in rows
    // and "owner/a" remain, which makes 7.
    const auto notX = [](const TextModelSpec& spec) { return spec.repoID != "someone/x"; };
    EXPECT_EQ(TextModelCatalog::selectableModels("someone/x", custom, notX).size(), 7u);
    // A selected runnable model is not repeated; nothing selected adds nothing.
    EXPECT_EQ(TextModelCatalog::selectableModels("owner/a", custom, everything).size(), 7u);
    EXPECT_EQ(TextModelCatalog::selectableModels(" ", custom, everything).size(), 7u);
    // The custom model that cannot run is never offered as itself, only as the chosen placeholder.
    const auto off = TextModelCatalog::selectableModels("owner/off", custom, everything);
    // The placeholder is built from the ID alone: it carries neither the custom row's name "Off"
    // nor its size of 3, and it is marked as supported.
    EXPECT_EQ(off.front(), (TextModelSpec{"owner/off", "owner/off", 0, true, std::nullopt}));
    EXPECT_EQ(std::ranges::count(off, std::string("owner/off"), &TextModelSpec::repoID), 1);
}

// Folders of a models directory, found the way the model store finds them: by a name that
// contains the key, without regard to case.
class FolderDisk final : public ModelDiskLocating {
public:
    struct Folder {
        std::string name;
        std::int64_t bytes;
        bool incomplete;
    };
    explicit FolderDisk(std::vector<Folder> folders) : folders_(std::move(folders)) {}

    // Adds up all folders that match, so a key found in two names gets the sum of both sizes.
    std::int64_t sizeBytes(std::string_view key, std::stop_token) const override {
        std::int64_t sum = 0;
        for (const auto& f : matching(key)) sum += f.bytes;
        return sum;
    }
    // One unfinished folder among the matches is enough, even if the others are complete.
    bool hasIncompleteBlob(std::string_view key, std::stop_token) const override {
        return std::ranges::any_of(matching(key), &Folder::incomplete);
    }

private:
    // Both sides are lowercased before the search. The check for an empty key is needed because
    // find() locates an empty string in any name, and every folder would match.
    std::vector<Folder> matching(std::string_view key) const {
        std::vector<Folder> out;
        for (const auto& f : folders_)
            if (!key.empty() && Text::lowercased(f.name).find(Text::lowercased(key)) != std::string::npos)
                out.push_back(f);
        return out;
    }
    std::vector<Folder> folders_;
};

TEST(TextModelCatalog, DownloadedModelsFollowTheDiskRule) {
    // The minimum is half the catalogue size: the 4B model is listed with 2,500,000,000 bytes, so
    // it needs 1,250,000,000 and misses by one. The last folder has a single byte, which suffices
    // for the custom row below because its size is given as 0.
    const FolderDisk disk({{"models--mlx-community--Qwen3-1.7B-4bit", 550'000'000, false},  // exactly half
                           {"Qwen3-4B-4bit", 1'249'999'999, false},                         // one byte short
                           {"Qwen3-8B-4bit", 5'000'000'000, true},                          // unfinished download
                           {"sized-later", 1, false}});
    const std::vector<TextModelSpec> custom{{"owner/sized-later", "Later", 0, true, std::nullopt}};
    // The owner is not part of the search key: the folder "sized-later" is found for
    // "owner/sized-later" although its name holds no owner.
    EXPECT_EQ(repoIDs(TextModelCatalog::downloadedModels(disk, "", custom)),
              (std::vector<std::string>{"mlx-community/Qwen3-1.7B-4bit", "owner/sized-later"}));
    // A selected model outside the catalogue counts by any bytes under its repository name.
    EXPECT_EQ(repoIDs(TextModelCatalog::downloadedModels(disk, "other/SIZED-later", {}))[0], "other/SIZED-later");
    for (const char* selected : {"other/nothing-here", "other/.", "other/.."})  // "." is in every dotted name
        EXPECT_EQ(repoIDs(TextModelCatalog::downloadedModels(disk, selected, {})),
                  (std::vector<std::string>{"mlx-community/Qwen3-1.7B-4bit"}))
            << selected;
}

TEST(TextModelSpec, JsonForm) {
    TextModelSpec spec{"o/m", "M", 12, true, std::nullopt};
    // A missing model type leaves its key out altogether; it is not written as null.
    EXPECT_EQ(dumpJson(spec.toJson()), R"({"approxBytes":12,"displayName":"M","repoID":"o/m","runtimeSupported":true})");
    EXPECT_EQ(TextModelSpec::fromJson(spec.toJson()), spec);
    spec.modelType = "llama";
    EXPECT_EQ(TextModelSpec::fromJson(spec.toJson()), spec);
    // The texts fail for different reasons: "runtimeSupported" is absent, the size is a string,
    // and the model type is a number. The type may be left out, but if present it has to be a
    // string.
    for (const char* text : {R"({"repoID": "o/m", "displayName": "M", "approxBytes": 1})",
                             R"({"repoID": "o/m", "displayName": "M", "approxBytes": "1", "runtimeSupported": true})",
                             R"({"repoID": "o/m", "displayName": "M", "approxBytes": 1, "runtimeSupported": true, "modelType": 3})"})
        EXPECT_FALSE(TextModelSpec::fromJson(nlohmann::json::parse(text))) << text;
}

}  // namespace
using namespace models_TextModelCatalogTests;
}  // namespace quorlane
