// A save written over the file itself (a file with other hard links) that a crash or a power cut
// cuts short: the next launch knows from the record kept beforehand, puts the old text back and
// says so, and never runs silently on what the cut left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/InPlaceWrite.hpp"
#include "base/UserFile.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_InterruptedSaveTests {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string readAll(const fs::path& path) {
    auto file = UserFile::read(path, 256 << 20);
    return file ? file->bytes : "<" + std::to_string(file.error()) + ">";
}

void writeAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(InPlaceWriteRecord, ReadsBackWhatItWroteAndJudgesWhatAFileHolds) {
    const InPlaceWrite::Record record{"/home/a/.config/quorlane/config.json", "{\"gap\": 7}\n", "{\"gap\": 1234}\n"};
    const auto parsed = InPlaceWrite::Record::parse(record.text());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->file, record.file);
    EXPECT_EQ(parsed->before, record.before);
    EXPECT_EQ(parsed->after, record.after);
    // Cut short while it was written, or not a record at all.
    const std::string text = record.text();
    EXPECT_FALSE(InPlaceWrite::Record::parse(text.substr(0, text.size() - 3)));
    EXPECT_FALSE(InPlaceWrite::Record::parse("{\"gap\": 7}\n"));

    using Outcome = InPlaceWrite::Outcome;
    const struct {
        std::string found;
        Outcome outcome;
    } cases[] = {
        {"{\"gap\": 1234}\n", Outcome::finished},
        {"{\"gap\": 7}\n", Outcome::notStarted},
        {"{\"gap\": 12\n", Outcome::torn},           // the new start over the old end
        {"{\"gap\": 7}\n\0\0\0"s, Outcome::torn},      // grown by zeros before the new text came
        {"{\"gap\": 1234}\n\n"s, Outcome::editedSince},  // longer than either: not the write's
        {"{\"gap\": 9}\n", Outcome::editedSince},     // a byte neither text has there
    };
    for (const auto& c : cases) EXPECT_EQ(InPlaceWrite::judge(record, c.found), c.outcome) << c.found;
}

struct Fixture {
    test::TempDir dir;
    fs::path file = dir.path() / "quorlane" / "config.json";
    fs::path state = dir.path() / "state";
    std::string before;

    // A large config.json with another name, so that every save rewrites it in place.
    Fixture() {
        fs::create_directories(file.parent_path());
        before = "{\n  \"snap\": {\n    \"gap\": 7\n  },\n  \"_pad\": \"" + std::string(48 << 20, 'x') + "\"\n}\n";
        writeAll(file, before);
        fs::create_hard_link(file, dir.path() / "dotfiles-config.json");
    }
    std::vector<fs::path> folders() const { return {state}; }
};

// The saver is killed once the first changed byte is in the file. Whether the kill came before
// the write ended or not, the next launch runs on a whole text: the new one, or the old one put
// back and said.
TEST(InterruptedSave, AKillDuringAWriteInPlaceIsFoundAndUndoneAtTheNextLaunch) {
    Fixture f;
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        FileConfigurationStore store(f.file, f.folders());
        Configuration changed = store.load();
        changed.snap.gap = 1234;
        (void)store.save(changed);
        ::_exit(0);
    }
    // Waits for the first changed byte (the value sits near the start), then kills.
    for (;;) {
        std::ifstream in(f.file, std::ios::binary);
        std::string head(64, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        if (head.find("1234") != std::string::npos) break;
        int status = 0;
        ASSERT_EQ(::waitpid(saver, &status, WNOHANG), 0) << "the saver ended before it changed the file";
    }
    ::kill(saver, SIGKILL);
    int status = 0;
    ::waitpid(saver, &status, 0);

    FileConfigurationStore next(f.file, f.folders());
    const Configuration loaded = next.load();
    const std::string after = readAll(f.file);
    if (after == f.before) {
        EXPECT_EQ(loaded.snap.gap, 7);
        ASSERT_TRUE(next.loadProblem());
        EXPECT_NE(next.loadProblem()->find("did not finish"), std::string::npos) << *next.loadProblem();
    } else {
        // The write had ended: its text stands, and nothing is said.
        EXPECT_EQ(after.size(), f.before.size() + 3) << "a torn text was taken in";
        EXPECT_EQ(loaded.snap.gap, 1234);
        EXPECT_FALSE(next.loadProblem());
    }
    EXPECT_EQ(readAll(f.dir.path() / "dotfiles-config.json"), after);  // still one file
    EXPECT_FALSE(fs::exists(next.inPlaceRecordPath()));
}

// What a power cut leaves (the record beside, the new start over the old end in the file, which
// still reads as settings) is mended at launch, through every name of the file.
TEST(InterruptedSave, ATornFileLeftByAPowerCutIsMendedAndSaid) {
    Fixture f;
    const std::string small = "{\n  \"snap\": {\n    \"gap\": 7\n  }\n}\n";
    const std::string wanted = "{\n  \"snap\": {\n    \"gap\": 1234\n  }\n}\n";
    // The new start over the old end, which still reads: "gap": 12.
    const std::size_t cut = wanted.find("1234") + 2;
    const std::string tornText = wanted.substr(0, cut) + small.substr(cut);
    writeAll(f.file, tornText);
    FileConfigurationStore next(f.file, f.folders());
    fs::create_directories(f.state);
    writeAll(next.inPlaceRecordPath(), InPlaceWrite::Record{fs::canonical(f.file), small, wanted}.text());

    const Configuration loaded = next.load();
    EXPECT_EQ(loaded.snap.gap, 7);
    EXPECT_EQ(readAll(f.file), small);
    EXPECT_EQ(readAll(f.dir.path() / "dotfiles-config.json"), small);
    ASSERT_TRUE(next.loadProblem());
    EXPECT_NE(next.loadProblem()->find("did not finish"), std::string::npos) << *next.loadProblem();
    EXPECT_FALSE(fs::exists(next.inPlaceRecordPath()));
}

}  // namespace settings_InterruptedSaveTests
}  // namespace quorlane
