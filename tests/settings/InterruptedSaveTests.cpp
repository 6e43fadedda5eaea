// A save written over the file itself (a file with other hard links) that a crash or a power cut
// cuts short: the next launch knows from the record kept beforehand, puts the old text back and
// says so, and never runs silently on what the cut left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/AtomicFile.hpp"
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

// A crash in the middle of a write in place, and the file changed before the next launch (a hand
// edit, or emptied): the record may hold the only intact copy of the person's text. It is never
// deleted nor put back over what they did: it is moved aside, kept and named, and the file stays.
TEST(InterruptedSave, ARecordOfAFileChangedSinceIsKeptAsideAndSaidNeverDeleted) {
    const std::string small = "{\n  \"snap\": {\n    \"gap\": 4\n  }\n}\n";
    const std::string wanted = "{\n  \"snap\": {\n    \"gap\": 1234\n  }\n}\n";
    for (const std::string& found : {"{\n  \"snap\": {\n    \"gap\": 7\n  }\n}\n"s, ""s}) {
        SCOPED_TRACE(found.empty() ? "emptied" : "edited by hand");
        Fixture f;
        writeAll(f.file, found);
        FileConfigurationStore next(f.file, f.folders());
        fs::create_directories(f.state);
        const std::string record = InPlaceWrite::Record{fs::canonical(f.file), small, wanted}.text();
        writeAll(next.inPlaceRecordPath(), record);

        (void)next.load();
        EXPECT_EQ(readAll(f.file), found);
        EXPECT_FALSE(fs::exists(next.inPlaceRecordPath()));  // out of the next write's way
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(f.state))
            if (entry.path().extension() == ".kept") kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readAll(kept[0]), record);
        ASSERT_TRUE(next.loadProblem());
        EXPECT_NE(next.loadProblem()->find(kept[0].string()), std::string::npos) << *next.loadProblem();
    }
}

// A kill while a record was being written leaves its temporary, which may hold the person's whole
// text, in the state or the runtime folder: swept there as beside the file, once old enough.
TEST(InterruptedSave, TemporariesOfRecordsCutShortAreSweptFromEveryRecordFolder) {
    test::TempDir dir;
    const fs::path file = dir / "quorlane" / "config.json";
    fs::create_directories(file.parent_path());
    writeAll(file, "{}\n");
    const std::vector<fs::path> folders{dir / "state", dir / "runtime"};
    FileConfigurationStore store(file, folders);
    const auto leave = [](const fs::path& folder, const fs::path& record, bool old) {
        fs::create_directories(folder);
        const fs::path temporary = folder / atomicTemporaryName(record.filename().string());
        writeAll(temporary, "quorlane in-place write 1\nfile ...");
        if (old) fs::last_write_time(temporary, fs::file_time_type::clock::now() - std::chrono::hours(1));
        return temporary;
    };
    const fs::path stateWriting = leave(folders[0], store.inPlaceRecordPath(), true);
    const fs::path runtimeUnsaved = leave(folders[1], store.heldRecordPath(folders[1]), true);
    const fs::path young = leave(folders[0], store.heldRecordPath(folders[0]), false);
    store.sweepStaleTemporaries();
    EXPECT_FALSE(fs::exists(stateWriting));
    EXPECT_FALSE(fs::exists(runtimeUnsaved));
    EXPECT_TRUE(fs::exists(young));  // may belong to a save running now
}

}  // namespace settings_InterruptedSaveTests
}  // namespace quorlane
