#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "models/HubFileRecord.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelFileDigests.hpp"
#include "models/ModelFileFacts.hpp"
#include "models/ModelFileRecheck.hpp"
#include "models/Sha256.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_ModelFileRecheckTests {

namespace fs = std::filesystem;

std::string digestOf(const std::string& bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

// Each catalogue file, written with a record whose check proved it as it is now.
struct ProvedFiles {
    test::TempDir root;
    std::string bytes = std::string(64 * 1024, 'm');
    std::vector<fs::path> files;
    ProvedFiles() {
        for (const auto& key : {"parakeet", "whisper"}) {
            const auto file = ModelDownloadLocations::catalogueFiles(key, root.path()).front();
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << bytes;
            EXPECT_TRUE(HubFileRecord::write(file, HubFileRecord::stamped(file, {static_cast<std::int64_t>(bytes.size()), digestOf(bytes)})));
            files.push_back(file);
        }
    }
};

// Only a file whose identity moved since its check is read again; what the read finds is noted
// for the file as it is now: its bytes changed under a kept time are found to differ, a file only
// touched is found sound, and one left alone is not read at all.
TEST(ModelFileRecheck, OnlyFilesChangedSinceTheirCheckAreProvedAgain) {
    ProvedFiles proved;
    EXPECT_TRUE(ModelFileRecheck::changedSinceChecked(proved.root.path()).empty()) << "nothing changed: nothing read";

    const auto& damaged = proved.files[0];
    const auto time = fs::last_write_time(damaged);
    {
        std::fstream out(damaged, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(1000);
        out << std::string(4096, '\0');
    }
    // Size and time put back; the change time cannot be, though the clock it takes may not have
    // moved yet since the check.
    do fs::last_write_time(damaged, time);
    while (ModelFileIdentity::at(damaged) == HubFileRecord::read(damaged)->checked->identity);
    const auto& touched = proved.files[1];
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(3));

    const auto changed = ModelFileRecheck::changedSinceChecked(proved.root.path());
    ASSERT_EQ(changed.size(), 2u);
    for (const auto& file : changed) ModelFileRecheck::prove(proved.root.path(), file, {});
    const auto sha = digestOf(proved.bytes);
    EXPECT_EQ(ModelFileDigests::shared().finding(damaged, sha), ModelFileDigests::Finding::differs);
    EXPECT_EQ(HubFileRecord::checkedMatches(damaged, *HubFileRecord::read(damaged)), false);
    EXPECT_EQ(ModelFileDigests::shared().finding(touched, sha), ModelFileDigests::Finding::matches);
    EXPECT_EQ(HubFileRecord::checkedMatches(touched, *HubFileRecord::read(touched)), true);
    EXPECT_TRUE(ModelFileRecheck::changedSinceChecked(proved.root.path()).empty()) << "proved once";
}

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
    return 0;
}

// A file whose proof is unknown is proved, not taken for sound: its record never noted a check,
// or only the download record is left to vouch for it (its small record is then written again
// with the proof). One a load proved meanwhile (the prewarm's, a take's) is not read again.
TEST(ModelFileRecheck, FilesNeverCheckedOrVouchedForOnlyByTheDownloadRecordAreProvedOnce) {
    ProvedFiles proved;
    const auto sha = digestOf(proved.bytes);
    const auto size = static_cast<std::int64_t>(proved.bytes.size());
    const auto& neverChecked = proved.files[0];
    ASSERT_TRUE(HubFileRecord::write(neverChecked, {size, sha}));
    const auto& recordLost = proved.files[1];
    ASSERT_TRUE(ModelDownloadLedger::recordFinished(proved.root.path(), "whisper", recordLost, sha));
    fs::remove(HubFileRecord::recordPath(recordLost));

    const auto changed = ModelFileRecheck::changedSinceChecked(proved.root.path());
    ASSERT_EQ(changed.size(), 2u);
    // The first is loaded (and so hashed) before the recheck comes to it.
    ModelFileDigests::shared().note(neverChecked, *ModelFileIdentity::at(neverChecked), sha, true);
    const auto before = bytesReadSoFar();
    ModelFileRecheck::prove(proved.root.path(), neverChecked, {});
    EXPECT_LT(bytesReadSoFar() - before, proved.bytes.size()) << "not read again";
    ModelFileRecheck::prove(proved.root.path(), recordLost, {});
    EXPECT_EQ(ModelFileDigests::shared().finding(recordLost, sha), ModelFileDigests::Finding::matches);
    ASSERT_TRUE(HubFileRecord::read(recordLost)) << "written again";
    EXPECT_EQ(HubFileRecord::checkedMatches(recordLost, *HubFileRecord::read(recordLost)), true);
    EXPECT_TRUE(ModelFileRecheck::changedSinceChecked(proved.root.path()).empty()) << "proved once";
}

// A file at a model's path that no record of ours knows (copied without its hidden records) is
// hashed with no network asked, so that the Hub's listing alone proves it later: meanwhile it
// stays unproved, read as being checked, never ready; nothing of ours is written beside it; and it
// is read once while it stays as it is, again once it changes.
TEST(ModelFileRecheck, AFileNoRecordKnowsIsHashedAheadAndStaysUnproved) {
    test::TempDir root;
    const std::string bytes(64 * 1024, 'p');
    const auto file = ModelDownloadLocations::catalogueFiles("parakeet", root.path()).front();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;

    EXPECT_EQ(ModelFileRecheck::changedSinceChecked(root.path()), std::vector{file});
    ModelFileRecheck::prove(root.path(), file, {});
    EXPECT_EQ(ModelFileDigests::shared().hashedAs(file, *ModelFileIdentity::at(file)), digestOf(bytes));
    EXPECT_TRUE(ModelFileFacts::isUnproved(root.path(), file)) << "checking until the Hub's listing proves it";
    EXPECT_FALSE(fs::exists(HubFileRecord::recordPath(file))) << "not made ours";
    EXPECT_TRUE(ModelFileRecheck::changedSinceChecked(root.path()).empty()) << "hashed once";

    std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
    EXPECT_FALSE(ModelFileDigests::shared().hashedAs(file, *ModelFileIdentity::at(file))) << "changed since";
    EXPECT_EQ(ModelFileRecheck::changedSinceChecked(root.path()), std::vector{file});
}

// The proof runs on a thread of its own, at a lowered CPU priority and the idle I/O class.
TEST(ModelFileRecheck, ProvesInTheBackgroundAtIdlePriority) {
    ProvedFiles proved;
    fs::last_write_time(proved.files[0], fs::last_write_time(proved.files[0]) + std::chrono::seconds(3));
    std::promise<std::tuple<int, long, int>> priorities;
    {
        ModelFileRecheck recheck(proved.root.path(), [&] {
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            priorities.set_value({nice, ::syscall(SYS_ioprio_get, 1, static_cast<int>(::gettid())), ::sched_getscheduler(0)});
        });
        const auto [nice, ioprio, policy] = priorities.get_future().get();
        EXPECT_EQ(policy, SCHED_IDLE) << "the processor's idle class";
        EXPECT_GE(nice, 10);
        EXPECT_EQ(ioprio >> 13, 3) << "the idle I/O class";
    }
    EXPECT_EQ(ModelFileDigests::shared().finding(proved.files[0], digestOf(proved.bytes)),
              ModelFileDigests::Finding::matches);
}

// A quit asks the work to stop and need not wait for the rest: the file under way is left
// unproved (a later load proves it), and it no longer counts as being checked.
TEST(ModelFileRecheck, AStopLeavesTheRestUnprovedAndNoLongerChecking) {
    ProvedFiles proved;
    for (const auto& file : proved.files) fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
    const auto sha = digestOf(proved.bytes);
    std::promise<void> firstProved;
    std::promise<void> stopAsked;
    std::atomic<int> settled{0};
    bool done = false;
    {
        ModelFileRecheck recheck(proved.root.path(), [&] { done = true; }, [&] {
            if (++settled > 1) return;
            firstProved.set_value();
            stopAsked.get_future().wait();
        });
        firstProved.get_future().wait();
        EXPECT_EQ(ModelFileDigests::shared().finding(proved.files[0], sha), ModelFileDigests::Finding::checking);
        recheck.requestStop();
        stopAsked.set_value();
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(settled, 1);
    // Whisper's file comes first, Parakeet's was left.
    EXPECT_EQ(ModelFileDigests::shared().finding(proved.files[1], sha), ModelFileDigests::Finding::matches);
    EXPECT_EQ(ModelFileDigests::shared().finding(proved.files[0], sha), ModelFileDigests::Finding::unknown);
}

// A recheck left reading a models folder that stopped answering as the process ends: once the
// folder answers, what its thread reads (the catalogue, the process's digests) is still there.
// Only what is made after the handler below is registered is destroyed before it runs: the child
// process runs this test alone.
std::atomic<bool> folderAnswers{false};
std::atomic<bool> firstProved{false};
std::atomic<bool> recheckEnded{false};
ProvedFiles* endingFiles = nullptr;
ModelFileRecheck* endingRecheck = nullptr;

void answerOnceTheProcessEnds() {
    folderAnswers = true;
    for (int i = 0; i < 3000 && !recheckEnded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // hang guard
    // Read as a look left behind in the folder reads it, after the process began to end.
    const auto keys = ModelDownloadLocations::catalogueKeys();
    const auto finding = ModelFileDigests::shared().finding(endingFiles->files[0], digestOf(endingFiles->bytes));
    std::error_code ignored;
    fs::remove_all(endingFiles->root.path(), ignored);
    if (!recheckEnded || keys.size() < 3 || finding != ModelFileDigests::Finding::matches) std::_Exit(3);
}

TEST(ModelFileRecheckDeathTest, WhatARecheckLeftBehindReadsOutlivesTheEndOfTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(answerOnceTheProcessEnds);
            endingFiles = new ProvedFiles;
            for (const auto& file : endingFiles->files) fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
            // The folder stops answering after the first file, and the process ends meanwhile.
            endingRecheck = new ModelFileRecheck(endingFiles->root.path(), [] { recheckEnded = true; }, [] {
                firstProved = true;
                while (!folderAnswers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            while (!firstProved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace models_ModelFileRecheckTests
}  // namespace quorlane
