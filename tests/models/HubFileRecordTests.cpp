#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/ModelFileIdentity.hpp"
#include "models/HubFileRecord.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_HubFileRecordTests {

namespace fs = std::filesystem;
using HubFileRecord::Verdict;

const std::string digest(64, 'a');
const std::string reader = "conformer-gguf 2 (F32 F16 Q8_0)";

// The size rule: a file is judged by what the Hub listed when it was fetched; only a file
// fetched before such records were kept falls back on the published size.
TEST(HubFileRecordRule, AFileIsJudgedByTheRecordedListingElseByThePublishedSize) {
    constexpr std::int64_t published = 1000;
    const struct {
        const char* name;
        std::optional<std::int64_t> fileBytes;  // none: no file
        std::optional<std::string> record;      // the record file's text; none: no record
        Verdict verdict;
    } cases[] = {
        {"no file", std::nullopt, std::nullopt, Verdict::missing},
        {"no file, a record left behind", std::nullopt, "size 1000\nsha256 " + digest + "\n", Verdict::missing},
        {"the listed size, not the published one", 1200, "size 1200\nsha256 " + digest + "\n", Verdict::complete},
        {"cut short against the record", 600, "size 1200\nsha256 " + digest + "\n", Verdict::damaged},
        {"grown against the record", 1300, "size 1200\nsha256 " + digest + "\n", Verdict::damaged},
        {"the published size, no record", 1000, std::nullopt, Verdict::complete},
        {"cut short, no record", 500, std::nullopt, Verdict::damaged},
        {"the published size, but the record says otherwise", 1000, "size 1200\nsha256 " + digest + "\n", Verdict::damaged},
        {"a record without a digest counts as none", 1000, "size 1200\n", Verdict::complete},
        {"a garbled record counts as none", 1000, "size 12x0\nsha256 nothex\n", Verdict::complete},
        {"an empty file", 0, "size 1200\nsha256 " + digest + "\n", Verdict::damaged},
        {"whole, of a type this reader cannot read", 1200, "size 1200\nsha256 " + digest + "\nunreadable-by " + reader + "\n",
         Verdict::unreadable},
        // Another reader (another version, more types) tries it again rather than trust the mark.
        {"whole, marked by another reader", 1200,
         "size 1200\nsha256 " + digest + "\nunreadable-by conformer-gguf 1 (Q8_0)\n", Verdict::complete},
        {"whole, marked by a reader that named none", 1200, "size 1200\nsha256 " + digest + "\nunreadable\n",
         Verdict::complete},
        {"cut short, and once unreadable", 600, "size 1200\nsha256 " + digest + "\nunreadable-by " + reader + "\n",
         Verdict::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto file = folder.path() / "model.gguf";
        if (c.fileBytes) folder.write("model.gguf", std::string(static_cast<std::size_t>(*c.fileBytes), 'w'));
        if (c.record) folder.write(HubFileRecord::recordPath(file).filename().string(), *c.record);
        EXPECT_EQ(HubFileRecord::judge(file, published, reader), c.verdict);
    }
    // Without a published size, an unrecorded file is taken as it is; a recorded one still by its record.
    test::TempDir folder;
    const auto file = folder.path() / "model.gguf";
    folder.write("model.gguf", std::string(700, 'w'));
    EXPECT_EQ(HubFileRecord::judge(file, 0, reader), Verdict::complete);
    folder.write("model.gguf", "");
    EXPECT_EQ(HubFileRecord::judge(file, 0, reader), Verdict::damaged);
    folder.write("model.gguf", std::string(700, 'w'));
    folder.write(HubFileRecord::recordPath(file).filename().string(), "size 1200\nsha256 " + digest + "\n");
    EXPECT_EQ(HubFileRecord::judge(file, 0, reader), Verdict::damaged);
}

TEST(HubFileRecordRule, ARecordIsWrittenReadBackAndRemovedWithItsFile) {
    test::TempDir folder;
    const auto file = folder.path() / "model.gguf";
    folder.write("model.gguf", std::string(1200, 'w'));
    ASSERT_TRUE(HubFileRecord::write(file, {1200, digest}));
    EXPECT_EQ(HubFileRecord::recordPath(file).filename(), ".model.gguf.listed");
    EXPECT_EQ(HubFileRecord::read(file), (HubFileRecord::Listed{1200, digest}));
    EXPECT_EQ(HubFileRecord::judge(file, 999, reader), Verdict::complete);

    ASSERT_TRUE(HubFileRecord::markUnreadable(file, reader));
    EXPECT_EQ(HubFileRecord::read(file), (HubFileRecord::Listed{1200, digest, reader}));
    EXPECT_EQ(HubFileRecord::judge(file, 999, reader), Verdict::unreadable);
    EXPECT_EQ(HubFileRecord::judge(file, 999, "conformer-gguf 3 (F32 F16 Q8_0 Q4_0)"), Verdict::complete);

    // Anything but a regular file in place of the model file is in the way, not a damaged model.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(HubFileRecord::judge(file, 1200, reader), Verdict::inTheWay);
    fs::remove(file);
    fs::create_symlink(folder.path() / "nowhere", file);
    EXPECT_EQ(HubFileRecord::judge(file, 1200, reader), Verdict::inTheWay);
    fs::remove(file);
    folder.write("model.gguf", "x");
    HubFileRecord::remove(file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(HubFileRecord::recordPath(file)));
    EXPECT_FALSE(HubFileRecord::markUnreadable(file, reader)) << "no record, nothing to mark";
}

// What a read's digest found is kept with the file's identity: it holds while the file stays as
// it was and is forgotten once the file changes (its bytes rewritten, even with its time put
// back); a note that does not read as one is none.
TEST(HubFileRecordRule, ACheckOfTheBytesHoldsWhileTheFileStaysAsItWas) {
    const test::TempDir dir;
    const auto file = dir / "model.gguf";
    std::ofstream(file, std::ios::binary) << "0123456789";
    ASSERT_TRUE(HubFileRecord::write(file, {10, digest}));
    EXPECT_FALSE(HubFileRecord::checkedMatches(file, *HubFileRecord::read(file)));
    const auto identity = ModelFileIdentity::at(file);
    ASSERT_TRUE(identity);
    for (const bool matches : {false, true}) {
        ASSERT_TRUE(HubFileRecord::noteChecked(file, *identity, matches));
        const auto listed = HubFileRecord::read(file);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->sha256, digest);
        EXPECT_EQ(HubFileRecord::checkedMatches(file, *listed), matches);
    }
    const auto time = fs::last_write_time(file);
    std::ofstream(file, std::ios::binary) << "0000000000";
    fs::last_write_time(file, time);
    EXPECT_FALSE(HubFileRecord::checkedMatches(file, *HubFileRecord::read(file)));

    for (const char* note : {"checked 10 1 2\n", "checked 10 1 2 3 maybe\n", "checked -1 1 2 3 matches\n"}) {
        std::ofstream(HubFileRecord::recordPath(file), std::ios::binary) << "size 10\nsha256 " << digest << "\n" << note;
        const auto listed = HubFileRecord::read(file);
        ASSERT_TRUE(listed) << note;
        EXPECT_FALSE(listed->checked) << note;
    }
}

}  // namespace models_HubFileRecordTests
}  // namespace quorlane
