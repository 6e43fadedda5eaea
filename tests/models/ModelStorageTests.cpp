/*
 * Covers where models are stored, how the process environment is pointed there, and the marker
 * files that record a finished snapshot. The folder rules are tested with an injected variable
 * lookup, while the bootstrap tests change real environment variables around a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "models/ModelSnapshotCompletionMarker.hpp"
#include "models/ModelStorage.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_ModelStorageTests {

namespace fs = std::filesystem;

TEST(ModelStorage, DirectoryFollowsXdgDataHome) {
    // Stands in for getenv. The inner lambda copies the map, because the outer parameter is gone
    // by the time the lookup is called.
    const auto lookup = [](std::map<std::string, std::string> values) {
        return [values](const char* name) -> std::optional<std::string> {
            const auto found = values.find(name);
            if (found == values.end()) return std::nullopt;
            return found->second;
        };
    };
    EXPECT_EQ(ModelStorage::directory(lookup({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}})),
              fs::path("/data/quorlane/models"));
    // Unset, empty or relative: the default below the home folder.
    for (const char* value : {"", "relative/data"})
        EXPECT_EQ(ModelStorage::directory(lookup({{"XDG_DATA_HOME", value}, {"HOME", "/home/u"}})),
                  fs::path("/home/u/.local/share/quorlane/models"));
    EXPECT_EQ(ModelStorage::directory(lookup({{"HOME", "/home/u"}})), fs::path("/home/u/.local/share/quorlane/models"));
}

// HF_HOME is overwritten even if it was inherited, whereas XDG_CACHE_HOME must keep the user's
// value because other programs' caches depend on it.
TEST(ModelStorage, BootstrapCreatesTheFolderAndPointsOnlyHfHomeAtIt) {
    test::TempDir temp;
    test::ScopedEnv data("XDG_DATA_HOME", temp.path().c_str());
    test::ScopedEnv inheritedHF("HF_HOME", "/somewhere/else");
    test::ScopedEnv cache("XDG_CACHE_HOME", "/user/cache");

    ModelStorage::bootstrapCacheEnvironment();

    const fs::path models = temp.path() / "quorlane" / "models";
    EXPECT_TRUE(fs::is_directory(models));
    EXPECT_EQ(std::string(std::getenv("HF_HOME")), models.string());
    EXPECT_EQ(std::string(std::getenv("XDG_CACHE_HOME")), "/user/cache");

    // The sum is 1000 + 24 = 1024 bytes: files in hidden folders count, the symbolic link does
    // not. Following the link would count the weights twice and give 2024.
    temp.write("quorlane/models/a/weights.bin", std::string(1000, 'x'));
    temp.write("quorlane/models/.hidden/blob", std::string(24, 'x'));
    fs::create_symlink(temp.path() / "quorlane" / "models" / "a" / "weights.bin", models / "link.bin");
    EXPECT_EQ(ModelStorage::directorySizeBytes(), 1024);
}

// A regular file stands where a parent folder is needed, so creation must fail. Bootstrap still
// returns normally and sets HF_HOME, and the missing folder measures 0 bytes.
TEST(ModelStorage, BootstrapIgnoresAFolderItCannotCreate) {
    test::TempDir temp;
    temp.write("blocker", "a file where the data folder should be");
    test::ScopedEnv data("XDG_DATA_HOME", (temp.path() / "blocker").c_str());
    ModelStorage::bootstrapCacheEnvironment();
    EXPECT_EQ(std::string(std::getenv("HF_HOME")), (temp.path() / "blocker" / "quorlane" / "models").string());
    EXPECT_EQ(ModelStorage::directorySizeBytes(), 0);
}

TEST(ModelSnapshotCompletionMarker, Names) {
    const fs::path folder("/m");
    const auto name = [&](std::vector<std::string> patterns) {
        return ModelSnapshotCompletionMarker::url(folder, patterns).filename().string();
    };
    EXPECT_EQ(name({"*"}), ".quorlane-complete-all.marker");
    EXPECT_EQ(name({}), ".quorlane-complete-.marker");
    EXPECT_EQ(name({"tokenizer/*.json", "*.safetensors"}), ".quorlane-complete-all.safetensors-tokenizer-all.json.marker");
    EXPECT_EQ(name({"*.safetensors", "tokenizer/*.json"}), name({"tokenizer/*.json", "*.safetensors"}));
    EXPECT_EQ(ModelSnapshotCompletionMarker::url(folder, std::vector<std::string>{"*"}).parent_path(), folder);
}

// Only an empty regular file with the prefix and without the ".marker" ending is removed. Each of
// the other entries breaks one of these conditions: the ending, the content, the name or the file
// type.
TEST(ModelSnapshotCompletionMarker, RemovesOnlyEmptyLegacyMarkers) {
    test::TempDir temp;
    temp.write(".quorlane-complete-all.marker", "");
    temp.write(".quorlane-complete-all", "");
    temp.write(".quorlane-complete-kept", "not empty");
    temp.write("other", "");
    fs::create_directory(temp.path() / ".quorlane-complete-folder");

    const auto removed = ModelSnapshotCompletionMarker::removeLegacyMarkers(temp.path());
    ASSERT_TRUE(removed.has_value());
    ASSERT_EQ(removed->size(), 1u);
    EXPECT_EQ(removed->front().filename(), ".quorlane-complete-all");
    EXPECT_FALSE(fs::exists(temp.path() / ".quorlane-complete-all"));
    for (const char* kept : {".quorlane-complete-all.marker", ".quorlane-complete-kept", "other", ".quorlane-complete-folder"})
        EXPECT_TRUE(fs::exists(temp.path() / kept)) << kept;

    // A folder that does not exist counts as having nothing to remove, not as an error.
    const auto missing = ModelSnapshotCompletionMarker::removeLegacyMarkers(temp.path() / "missing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());
}

}  // namespace
using namespace models_ModelStorageTests;
}  // namespace quorlane
