/*
 * Exercises the disk lookups that tell which models a folder holds, how many bytes they take and
 * whether a download is still unfinished. Each test fills a fresh temporary tree and then asks
 * about it through `ModelDiskLocator`, `DiskProbe` or `ModelDiskSnapshot`. The expected numbers
 * are sums of the file sizes written just before, so a changed size or an added file means working
 * them out again. Steps within a test build on the files of earlier steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "models/DiskProbe.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/ModelDiskSnapshot.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_ModelDiskTests {

namespace fs = std::filesystem;

// A models folder built file by file; sizes are what the tests count.
class ModelDiskTest : public ::testing::Test {
protected:
    void file(const std::string& relative, std::size_t bytes) const { root.write(relative, std::string(bytes, 'x')); }
    fs::path path(const std::string& relative) const { return root.path() / relative; }
    // Results are made relative to `root`, so expectations do not depend on where the temporary
    // folder lies.
    std::vector<std::string> matches(std::string_view key) const {
        std::vector<std::string> names;
        for (const auto& found : ModelDiskLocator::matchingDirectories(key, root.path()))
            names.push_back(fs::relative(found, root.path()).string());
        return names;
    }

    test::TempDir root;
    // A tree apart from `root` for links to point into: anything found or counted from here shows
    // that a walk left the models folder.
    test::TempDir outside;
};

TEST_F(ModelDiskTest, MatchingDirectoriesByKeyWithoutRegardToCase) {
    file("openai_whisper-base/model.bin", 10);
    file("OPENAI_WHISPER-LARGE/model.bin", 10);
    file("openai_whisper-base/nested/whisper/inner.bin", 10);  // inside a match: never reached
    file(".cache/whisper-hidden/blob", 10);                      // hidden: skipped
    file("models/argmax/WhisperKit/x.bin", 10);                  // found deeper, breadth-first
    file("whisper.bin", 10);                                     // a file, not a directory
    fs::create_directories(outside.path() / "whisper-elsewhere");
    fs::create_directory_symlink(outside.path() / "whisper-elsewhere", path("whisper-link"));
    // This link's own name holds no key, but the folder behind it contains `whisper-elsewhere`,
    // which a walk that followed links would report.
    fs::create_directory_symlink(outside.path(), path("linked-tree"));

    auto found = matches("whisper");
    // Directory iteration has no fixed order, so the names are sorted first; byte order puts "O"
    // before "m" before "o".
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"OPENAI_WHISPER-LARGE", "models/argmax/WhisperKit", "openai_whisper-base"}));
    // The empty string occurs in every name, so without a rule of its own an empty key would match
    // every folder.
    EXPECT_TRUE(matches("").empty());
    EXPECT_TRUE(matches("parakeet").empty());
    EXPECT_TRUE(ModelDiskLocator::matchingDirectories("whisper", path("missing")).empty());
}

// A model file that links to the person's own copy counts as the file (the engine reads it
// through the link); a linked folder is never entered, and a link to a file of the same tree
// counts once.
TEST_F(ModelDiskTest, SizesCountFilesAndLinkedFilesButNeverEnterLinkedFolders) {
    file("parakeet-tdt/encoder/weights.bin", 300);
    file("parakeet-tdt/.hidden-inside", 20);  // hidden items inside a match count
    file("Parakeet-v2/decoder.bin", 100);
    file("big-outside.bin", 5000);
    fs::create_symlink(path("big-outside.bin"), path("parakeet-tdt/link-to-file"));
    fs::create_symlink(path("parakeet-tdt/encoder/weights.bin"), path("parakeet-tdt/snapshot-link"));
    // `gone.bin` is never created: a link without a target adds nothing and must not make the
    // measurement fail.
    fs::create_symlink(path("gone.bin"), path("parakeet-tdt/dangling"));
    file("elsewhere/huge.bin", 7000);
    fs::create_directory_symlink(outside.path(), path("parakeet-tdt/link-out"));
    outside.write("secret.bin", std::string(9000, 'x'));

    // `parakeet-tdt` gives 300 + 20 + 5000 through the file link = 5320, and `Parakeet-v2` adds
    // 100. The 300 are not added again through `snapshot-link`, and the 9000 behind `link-out`
    // stay out.
    EXPECT_EQ(ModelDiskLocator::sizeBytes("parakeet", root.path()), 5420);
    EXPECT_EQ(ModelDiskLocator::directorySize(path("parakeet-tdt")), 5320);
    EXPECT_EQ(ModelDiskLocator::directorySize(path("big-outside.bin")), 5000);  // a file measures itself
    EXPECT_EQ(ModelDiskLocator::directorySize(path("missing")), 0);
    EXPECT_EQ(ModelDiskLocator::sizeBytes("", root.path()), 0);
    EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("", root.path()));
}

TEST_F(ModelDiskTest, UnfinishedDownloadsAnywhereBelowAMatch) {
    file("models--org--Qwen3-4B/blobs/abc123", 900);
    EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("qwen3-4b", root.path()));
    // 900 bytes pass against 1000, so the size given is an expectation with some slack, not an
    // exact floor.
    EXPECT_TRUE(DiskProbe::isDownloaded("qwen3-4b", 1000, ModelDiskLocator::Folder(root.path())));

    file("models--org--Qwen3-4B/blobs/def456.incomplete", 1);
    EXPECT_TRUE(ModelDiskLocator::hasIncompleteBlob("qwen3-4b", root.path()));
    // The folder now holds 901 bytes, more than passed above; the one-byte unfinished file alone
    // turns the answer.
    EXPECT_FALSE(DiskProbe::isDownloaded("qwen3-4b", 1000, ModelDiskLocator::Folder(root.path())));

    // A folder named like an unfinished download counts as well; one outside every match does not.
    file("other-model/part.incomplete/chunk", 1);
    file("stray.incomplete", 1);
    EXPECT_TRUE(ModelDiskLocator::hasIncompleteBlob("other", root.path()));
    EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("missing", root.path()));
}

TEST_F(ModelDiskTest, SpeechEngineProbeOverTheModelsFolder) {
    // Made once over an empty folder and asked again after each change below, so the probe has to
    // read the disk at every call rather than keep an answer.
    const auto probe = ModelDiskLocator::speechModelDiskProbe(root.path());
    EXPECT_FALSE(isModelDownloaded(SpeechToTextBackend::whisper, probe));
    EXPECT_TRUE(isModelDownloaded(SpeechToTextBackend::appleSpeechAnalyzer, probe));

    const auto key = std::string(*sttDiskKey(SpeechToTextBackend::whisper));
    // A folder that matches the key but holds only a thousandth of the minimum does not count as a
    // model.
    file("models/argmax/" + key + "-base/AudioEncoder.bin", static_cast<std::size_t>(*minimumModelBytes(SpeechToTextBackend::whisper) / 1000));
    EXPECT_FALSE(isModelDownloaded(SpeechToTextBackend::whisper, probe));
    // Sparse, so the test writes no real data for a size above the minimum.
    {
        const auto big = path("models/argmax/" + key + "-base/TextDecoder.bin");
        // `resize_file` works only on an existing file, so an empty one is created and closed
        // first.
        std::ofstream(big).close();
        fs::resize_file(big, static_cast<std::uintmax_t>(*minimumModelBytes(SpeechToTextBackend::whisper)));
    }
    EXPECT_TRUE(isModelDownloaded(SpeechToTextBackend::whisper, probe));
    file("models/argmax/" + key + "-base/.TextDecoder.bin.ABC.incomplete", 1);
    EXPECT_FALSE(isModelDownloaded(SpeechToTextBackend::whisper, probe));
}

TEST_F(ModelDiskTest, SnapshotMeasuresManyKeysInOneWalk) {
    file("root-file.bin", 7);
    file(".locks/lock", 3);                             // hidden: total only
    file("models--org--parakeet-whisper-mix/w.bin", 100);  // holds two keys: counts fully for both
    file("deep/Whisper-small/enc.bin", 50);
    file("deep/Whisper-small/part.incomplete", 2);
    file("unrelated/thing.bin", 11);
    fs::create_symlink(path("unrelated/thing.bin"), path("deep/Whisper-small/link"));

    const std::vector<std::string> keys{"Whisper", "parakeet", "", "whisper", "nemotron"};
    const auto snapshot = ModelDiskSnapshot::capture(keys, root.path());

    // Five keys make three records: the empty one is dropped, and "Whisper" and "whisper" fold
    // into one.
    EXPECT_EQ(snapshot.records().size(), 3u);
    // 100 from the mixed folder, 50 + 2 from `Whisper-small`, and 11 through its link, though the
    // link's target lies outside the match. The unfinished part counts its bytes and also sets the
    // flag.
    EXPECT_EQ(snapshot.record("whisper"), (ModelDiskSnapshot::Record{152 + 11, true}));
    EXPECT_EQ(snapshot.record("Parakeet"), (ModelDiskSnapshot::Record{100, false}));
    EXPECT_EQ(snapshot.record("nemotron"), (ModelDiskSnapshot::Record{0, false}));
    EXPECT_EQ(snapshot.record("never-asked"), (ModelDiskSnapshot::Record{0, false}));
    // 173 in all: the linked 11 bytes count once here, and so does the mixed folder that both keys
    // claim in full.
    EXPECT_EQ(snapshot.totalCacheBytes(), 7 + 3 + 100 + 52 + 11);
    // 100 bytes against 200 are enough, so exactly half passes.
    EXPECT_TRUE(snapshot.isDownloaded("PARAKEET", 200));
    // Nothing is asked for in size, yet the unfinished part still decides.
    EXPECT_FALSE(snapshot.isDownloaded("whisper", 0));

    const auto noKeys = ModelDiskSnapshot::capture({}, root.path());
    EXPECT_TRUE(noKeys.records().empty());
    // The total covers the whole tree whatever keys are asked for, even none.
    EXPECT_EQ(noKeys.totalCacheBytes(), snapshot.totalCacheBytes());

    std::stop_source stopped;
    stopped.request_stop();
    // With the stop already requested, the capture reports zero instead of a size.
    EXPECT_EQ(ModelDiskSnapshot::capture(keys, root.path(), stopped.get_token()).totalCacheBytes(), 0);
}

}  // namespace
using namespace models_ModelDiskTests;
}  // namespace quorlane
