#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dictation/KeptTakeRecord.hpp"
#include "dictation/KeptTakeRecords.hpp"
#include "support/StallableMount.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace dictation_KeptTakeRecordTests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Where = KeptTakeRecords::Where;

KeptTakeRecord record(std::string words, std::int64_t at = 1000,
                      InjectStrategy strategy = InjectStrategy::pasteAndRestore) {
    return KeptTakeRecord{std::move(words), strategy, at};
}

mode_t modeOf(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<fs::path> recordsIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".kept") out.push_back(it->path());
    return out;
}

bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

std::vector<std::string> wordsOf(const KeptTakeRecords::Found& found) {
    std::vector<std::string> out;
    for (const auto& take : found.takes) out.push_back(take.record.words);
    return out;
}

// What is read back is what was written, whatever the words hold; anything short of a whole
// record with words is none.
TEST(KeptTakeRecord, ReadsBackWhatItWroteAndNothingFromASpoiledRecord) {
    const auto whole = KeptTakeRecord{"Caf\u00e9 \u201cquoted\u201d\nline two\t\"x\"", InjectStrategy::clipboardOnly,
                                      1766050000123};
    EXPECT_EQ(KeptTakeRecord::parse(whole.text()), whole);

    const std::string text = whole.text();
    const struct {
        const char* name;
        std::string text;
    } spoiled[] = {
        {"empty", ""},
        {"cut short", text.substr(0, text.size() / 2)},
        {"not JSON", "take: hello"},
        {"another kind", R"({"kind": "something else", "words": "hello"})"},
        {"no words", R"({"kind": "quorlane kept dictation"})"},
        {"blank words", R"({"kind": "quorlane kept dictation", "words": " \n"})"},
        {"words not text", R"({"kind": "quorlane kept dictation", "words": 7})"},
    };
    for (const auto& [name, bytes] : spoiled) EXPECT_FALSE(KeptTakeRecord::parse(bytes)) << name;

    // An unknown strategy (a later version's) does not cost the words.
    const auto later = KeptTakeRecord::parse(
        R"({"kind": "quorlane kept dictation", "words": "hello", "injectStrategy": "teleport", "keptAt": 5})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->injectStrategy, InjectStrategy::pasteAndRestore);
    EXPECT_EQ(later->keptAtMilliseconds, 5);

    const auto name = KeptTakeRecord::fileName("abc", "12-ff", 3);
    EXPECT_TRUE(KeptTakeRecord::isRecordOf(name, "abc"));
    EXPECT_FALSE(KeptTakeRecord::isRecordOf(name, "abd"));
    EXPECT_FALSE(KeptTakeRecord::isRecordOf(name + ".unreadable", "abc"));
    EXPECT_FALSE(KeptTakeRecord::isRecordOf("." + name + ".0b1f.tmp", "abc"));
}

// Kept takes are private files in a private folder, found by the next run oldest first; a
// spoiled record is set aside and said, and costs no other take; a take delivered or let go is
// never given back again; another configuration's run sees none of them.
TEST(KeptTakeRecords, TheNextRunGetsEachUndeliveredTakeBackOnceOldestFirst) {
    test::TempDir dir;
    const auto state = dir.path() / "state" / "quorlane";
    const std::vector<KeptTakeRecords::Folder> folders{{state, false}, {dir.path() / "runtime" / "quorlane", true}};
    {
        KeptTakeRecords first(folders, "key");
        EXPECT_EQ(first.keep(2, record("second", 2000)), Where::lasting);
        EXPECT_EQ(first.keep(1, record("first", 1000)), Where::lasting);
        EXPECT_EQ(first.keep(3, record("delivered", 3000)), Where::lasting);
        EXPECT_EQ(first.where(1), Where::lasting);
        first.release(3);
        EXPECT_EQ(first.where(3), Where::nowhere);
        first.settle(10s);  // as a quit does: the removal under way has ended
        ASSERT_EQ(recordsIn(state).size(), 2u);
    }  // the run ends with no quit of its own (a kill): the records stay
    EXPECT_EQ(modeOf(state), 0700u);
    for (const auto& path : recordsIn(state)) EXPECT_EQ(modeOf(path), 0600u) << path;
    dir.write("state/quorlane/" + KeptTakeRecord::fileName("key", "1-1", 9), "{\"kind\": \"quorlane kep");

    KeptTakeRecords other(folders, "another key");
    EXPECT_TRUE(other.find().takes.empty());

    KeptTakeRecords second(folders, "key");
    auto found = second.find();
    EXPECT_EQ(wordsOf(found), (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(found.unreadable.size(), 1u);
    EXPECT_TRUE(fs::exists(found.unreadable.front())) << "set aside, not deleted";
    EXPECT_TRUE(found.unanswered.empty());
    second.adopt(10, found.takes[0]);
    second.adopt(11, found.takes[1]);
    second.release(10);  // delivered in the second run
    ASSERT_TRUE(waitUntil([&] { return recordsIn(state).size() == 1; }));

    KeptTakeRecords third(folders, "key");
    found = third.find();
    EXPECT_EQ(wordsOf(found), std::vector<std::string>{"second"});
    EXPECT_TRUE(found.unreadable.empty()) << "a spoiled record is said once";
    third.adopt(1, found.takes[0]);
    third.release(1);
    ASSERT_TRUE(waitUntil([&] { return recordsIn(state).empty(); }));
    EXPECT_TRUE(KeptTakeRecords(folders, "key").find().takes.empty());
}

// A state folder that cannot take a record leaves it to the runtime folder; with neither the take
// is said to be in memory only.
TEST(KeptTakeRecords, AFolderThatCannotTakeTheRecordLeavesItToTheNext) {
    test::TempDir dir;
    dir.write("file", "not a folder");
    const auto runtime = dir.path() / "runtime" / "quorlane";
    KeptTakeRecords records({{dir.path() / "file" / "quorlane", false}, {runtime, true}}, "key");
    EXPECT_EQ(records.keep(1, record("kept")), Where::untilLogout);
    EXPECT_EQ(recordsIn(runtime).size(), 1u);
    EXPECT_EQ(KeptTakeRecords({{runtime, true}}, "key").find().takes.front().where, Where::untilLogout);

    KeptTakeRecords nowhere({{dir.path() / "file" / "quorlane", false}}, "key");
    EXPECT_EQ(nowhere.keep(1, record("kept")), Where::nowhere);
}

// A state folder that stops answering holds a keep for the limit once, then not at all: the take
// goes to the runtime folder, and its record reaches the state folder too when the folder answers
// again, once.
TEST(KeptTakeRecords, AStalledStateFolderHoldsAKeepOnlyForTheLimit) {
    test::TempDir dir;
    const auto behind = dir.path() / "behind";
    const auto onTop = dir.path() / "home";
    fs::create_directories(behind);
    fs::create_directories(onTop);
    const auto runtime = dir.path() / "runtime" / "quorlane";
    test::StallableMount mount(behind, onTop);
    if (mount.problem()) GTEST_SKIP() << *mount.problem();
    const std::vector<KeptTakeRecords::Folder> folders{{onTop / "quorlane", false}, {runtime, true}};
    KeptTakeRecords records(folders, "key", 300ms);
    mount.stall();
    struct Resume {
        test::StallableMount& mount;
        ~Resume() { mount.go(); }
    } resume{mount};
    EXPECT_EQ(records.keep(1, record("first", 1)), Where::untilLogout);
    EXPECT_EQ(records.keep(2, record("second", 2)), Where::untilLogout);
    mount.go();
    ASSERT_TRUE(waitUntil([&] { return recordsIn(onTop / "quorlane").size() == 1; }))
        << "the write left behind ends once the folder answers";
    // The one left behind and the runtime copy are one take.
    EXPECT_EQ(wordsOf(KeptTakeRecords(folders, "key").find()), (std::vector<std::string>{"first", "second"}));
    records.release(1);
    ASSERT_TRUE(waitUntil([&] { return recordsIn(onTop / "quorlane").empty() && recordsIn(runtime).size() == 1; }));
}

}  // namespace dictation_KeptTakeRecordTests
using namespace dictation_KeptTakeRecordTests;
}  // namespace quorlane
