// A change the settings file could not take, later: the person's newer values win over it, it is
// kept for the next launch where there is room (never in the configuration folder), an emptied
// file is the person's reset, and a file far too large is said as such.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>
#include <optional>
#include <memory>

#include "base/Json.hpp"
#include "base/UserFile.hpp"
#include "settings/ConfigurationDocument.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "settings/HeldChangeRecord.hpp"
#include "support/StallableMount.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_HeldChangeTests {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    auto file = UserFile::read(path, 1 << 24);
    return file ? file->bytes : "<" + std::to_string(file.error()) + ">";
}

// As an editor saves: a new file renamed into place, then made read-only again.
void editReadOnly(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".editor";
    {
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        ASSERT_TRUE(out);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    ASSERT_EQ(::chmod(temporary.c_str(), 0444), 0);
    ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0);
}

Configuration reading(const std::string& text) {
    auto read = ConfigurationDocument::read(text, Configuration::defaultValue());
    return read ? read->configuration : Configuration::defaultValue();
}

// Last changed a minute ago: an emptied file that stayed empty.
void ageFile(const fs::path& path) {
    const auto then = std::chrono::system_clock::now() - std::chrono::minutes(1);
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(then), 0},
                               {std::chrono::system_clock::to_time_t(then), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

struct Layout {
    test::TempDir dir;
    fs::path folder = dir / "quorlane";
    fs::path file = folder / "config.json";
    fs::path state = dir / "state" / "quorlane";
    Layout() { fs::create_directories(folder); }
    FileConfigurationStore store() const { return FileConfigurationStore(file, std::vector{state}); }
    std::vector<fs::path> configFolderEntries() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
        return out;
    }
};

// Read-only all along: the person's newer value of a key the held change sets wins, while running
// and across a relaunch; their edits to other keys are taken in; the notice names what was dropped
// and never says the change is saved; each quit records the change against the file as it is.
TEST(HeldChange, ThePersonsNewerValuesWinOverAChangeTheFileCouldNotTake) {
    Layout at;
    const std::string hand = "{\n  \"_mine\": 1,\n  \"snap\": {\"gap\": 7}\n}\n";
    editReadOnly(at.file, hand);
    std::vector<std::string> notices;
    Configuration tray;
    {
        auto first = at.store();
        first.setOnNotice([&](const std::string& text) { notices.push_back(text); });
        tray = first.load();
        tray.resizeEnabled = false;
        tray.snap.gap = 20;
        tray.minimumWindowSize = {200, 100};
        auto held = first.save(tray);
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().kind, ConfigurationStoreError::Kind::readOnly);

        // While running: their gap (same key) and moveEnabled (another key) are taken in.
        editReadOnly(at.file, "{\n  \"_mine\": 1,\n  \"moveEnabled\": false,\n  \"snap\": {\"gap\": 30}\n}\n");
        auto outside = first.readOutsideChange();
        ASSERT_TRUE(outside && outside->edit);
        const auto& running = outside->edit->configuration;
        EXPECT_EQ(running.snap.gap, 30);
        EXPECT_FALSE(running.moveEnabled);
        EXPECT_FALSE(running.resizeEnabled);  // still held on top
        EXPECT_EQ(running.minimumWindowSize, (Size{200, 100}));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("snap.gap"), std::string::npos) << notices[0];
        EXPECT_EQ(notices[0].find("minimumWindowSize"), std::string::npos) << notices[0];
        EXPECT_TRUE(first.holdsChange());
        // The retry of the coordinator sends what runs: still only the held change's rest.
        EXPECT_FALSE(first.save(running));
        EXPECT_EQ(first.keepHeldChange(std::nullopt), std::nullopt);  // quit
    }
    const fs::path record = at.store().heldRecordPath(at.state);
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(modeOf(record), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(modeOf(at.state), fs::perms::owner_all);
    EXPECT_EQ(at.configFolderEntries(), std::vector<fs::path>{"config.json"});

    // Between runs, their minimum size (a key the change sets) and snap.enabled (another).
    const std::string edited = "{\n  \"_mine\": 1,\n  \"moveEnabled\": false,\n  \"minimumWindowSize\": [300, 150],\n"
                               "  \"snap\": {\"enabled\": false, \"gap\": 30}\n}\n";
    editReadOnly(at.file, edited);
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        auto next = at.store();
        const Configuration loaded = next.load();
        EXPECT_EQ(loaded.minimumWindowSize, (Size{300, 150}));
        EXPECT_FALSE(loaded.snap.enabled);
        EXPECT_EQ(loaded.snap.gap, 30);
        EXPECT_FALSE(loaded.moveEnabled);
        EXPECT_FALSE(loaded.resizeEnabled);
        ASSERT_TRUE(next.loadProblem());
        const std::string said = *next.loadProblem();
        EXPECT_NE(said.find("still cannot take"), std::string::npos) << said;
        EXPECT_EQ(said.find("now saved"), std::string::npos) << said;
        EXPECT_EQ(said.find("minimumWindowSize") != std::string::npos, launch == 0) << said;
        EXPECT_EQ(readFile(at.file), edited);
        EXPECT_EQ(next.keepHeldChange(std::nullopt), std::nullopt);
        // Recorded against the file as it is, not the first run's "before".
        const auto kept = nlohmann::json::parse(readFile(record));
        EXPECT_EQ(kept["before"]["minimumWindowSize"], nlohmann::json::parse("[300, 150]"));
        EXPECT_EQ(kept["change"]["resizeEnabled"], false);
        EXPECT_EQ(kept["change"]["minimumWindowSize"], nlohmann::json::parse("[300, 150]"));
    }

    // Writable again: only what is left of the change goes in, into their text.
    ASSERT_EQ(::chmod(at.file.c_str(), 0644), 0);
    auto last = at.store();
    const Configuration loaded = last.load();
    ASSERT_TRUE(last.loadProblem());
    EXPECT_NE(last.loadProblem()->find("now saved"), std::string::npos) << *last.loadProblem();
    EXPECT_FALSE(last.holdsChange());
    EXPECT_FALSE(fs::exists(record));
    const std::string after = readFile(at.file);
    EXPECT_TRUE(after.starts_with("{\n  \"_mine\": 1,\n  \"moveEnabled\": false,\n  \"minimumWindowSize\": [300, 150],"))
        << after;
    EXPECT_FALSE(reading(after).resizeEnabled);
    EXPECT_EQ(reading(after), loaded);
}

// A change every value of which the person has changed since is not saved, and said so.
TEST(HeldChange, AChangeWhollyOvertakenIsDroppedAndSaid) {
    Layout at;
    editReadOnly(at.file, "{\n  \"snap\": {\"gap\": 7}\n}\n");
    {
        auto first = at.store();
        Configuration tray = first.load();
        tray.snap.gap = 20;
        EXPECT_FALSE(first.save(tray));
        EXPECT_EQ(first.keepHeldChange(std::nullopt), std::nullopt);
    }
    editReadOnly(at.file, "{\n  \"snap\": {\"gap\": 30}\n}\n");
    auto next = at.store();
    EXPECT_EQ(next.load().snap.gap, 30);
    EXPECT_FALSE(next.holdsChange());
    ASSERT_TRUE(next.loadProblem());
    EXPECT_NE(next.loadProblem()->find("was not saved"), std::string::npos) << *next.loadProblem();
    EXPECT_NE(next.loadProblem()->find("snap.gap"), std::string::npos) << *next.loadProblem();
    EXPECT_FALSE(fs::exists(next.heldRecordPath(at.state)));
}

// A change held while the file did not read goes into the corrected text, also for a key the
// person left out (their text says nothing of it, the change does).
TEST(HeldChange, AChangeHeldWhileTheFileDidNotReadGoesInWhereThePersonLeftTheKeyOut) {
    Layout at;
    auto store = at.store();
    Configuration tray = store.load();
    tray.moveEnabled = false;
    ASSERT_TRUE(store.save(tray));
    editReadOnly(at.file, "{\n  \"_comment\": \"mine\",\n}\n");
    ASSERT_EQ(::chmod(at.file.c_str(), 0644), 0);
    tray.moveEnabled = true;
    ASSERT_FALSE(store.save(tray));
    editReadOnly(at.file, "{\n  \"_comment\": \"mine\"\n}\n");
    ASSERT_EQ(::chmod(at.file.c_str(), 0644), 0);
    auto outside = store.readOutsideChange();
    ASSERT_TRUE(outside && outside->edit);
    EXPECT_TRUE(outside->edit->configuration.moveEnabled);
    EXPECT_FALSE(store.holdsChange());
    EXPECT_NE(readFile(at.file).find("\"moveEnabled\": true"), std::string::npos) << readFile(at.file);
}

// A record an older version kept beside config.json is read once, then gone from there.
TEST(HeldChange, ARecordBesideTheFileFromAnOlderVersionIsAppliedOnce) {
    Layout at;
    editReadOnly(at.file, "{\n  \"snap\": {\"gap\": 7}\n}\n");
    ASSERT_EQ(::chmod(at.file.c_str(), 0644), 0);
    Configuration before = reading(readFile(at.file));
    Configuration change = before;
    change.resizeEnabled = false;
    nlohmann::json record = {{"before", nlohmann::json::parse(ConfigurationDocument::fresh(before))},
                             {"change", nlohmann::json::parse(ConfigurationDocument::fresh(change))}};
    {
        std::FILE* out = std::fopen((at.folder / "config.json.unsaved").c_str(), "w");
        ASSERT_TRUE(out);
        const std::string text = record.dump(2);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    auto next = at.store();
    EXPECT_FALSE(next.load().resizeEnabled);
    EXPECT_FALSE(reading(readFile(at.file)).resizeEnabled);
    EXPECT_EQ(at.configFolderEntries(), std::vector<fs::path>{"config.json"});
}

// A full disk at quit: the change is kept in the runtime folder, which has room, and saved at the
// next launch; with no room anywhere, the person is told it is lost.
TEST(HeldChange, AChangeHeldOnAFullDiskIsKeptWhereThereIsRoomOrSaidLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    test::TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const fs::path file = disk / "quorlane" / "config.json";
    const fs::path state = disk / "state";
    const fs::path runtime = dir / "runtime";
    fs::create_directories(file.parent_path());
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        std::fputs("{\"moveEnabled\": false}\n", out);
        std::fclose(out);
    }
    {
        const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    Configuration tray;
    {
        FileConfigurationStore first(file, std::vector{state, runtime});
        tray = first.load();
        tray.snap.gap = 30;
        auto saved = first.save(tray);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, ENOSPC) << saved.error().describe();
        EXPECT_EQ(first.keepHeldChange(std::nullopt), std::nullopt);
    }
    FileConfigurationStore probe(file, std::vector{state, runtime});
    EXPECT_FALSE(fs::exists(probe.heldRecordPath(state)));
    EXPECT_TRUE(fs::exists(probe.heldRecordPath(runtime)));

    {
        // Nowhere with room: said, never a silent loss.
        FileConfigurationStore nowhere(file, std::vector{state});
        nowhere.load();
        EXPECT_FALSE(nowhere.save(tray));
        const auto lost = nowhere.keepHeldChange(std::nullopt);
        ASSERT_TRUE(lost);
        EXPECT_NE(lost->find("lost"), std::string::npos) << *lost;
    }

    fs::remove(disk / "filler");
    FileConfigurationStore next(file, std::vector{state, runtime});
    const Configuration loaded = next.load();
    EXPECT_EQ(loaded.snap.gap, 30);
    EXPECT_FALSE(loaded.moveEnabled);
    EXPECT_EQ(reading(readFile(file)).snap.gap, 30);
    EXPECT_FALSE(fs::exists(next.heldRecordPath(runtime)));
}

// `jq '.snap.gap=20' config.json > config.json` empties the file before jq reads it. While the
// shell holds it open for writing, the writer's text comes first and the change waits for it;
// once nothing writes it, the settings in force go back: the person's text as last read, with the
// change made since, said once. Never the defaults; the same across a quit and a relaunch.
TEST(HeldChange, AnEmptiedFileGetsTheSettingsInForceBackAndAWritersTextComesFirst) {
    const std::string hand = "{\n  \"_mine\": 1,\n  \"moveEnabled\": false,\n  \"snap\": {\"gap\": 7}\n}\n";
    const std::string writers = "{\"snap\": {\"gap\": 20}}\n";
    struct Case {
        const char* what;
        bool writerFills;  // the writer puts its text in; else it closes the file empty
        bool relaunch;     // the program quits while the writer holds the file
    };
    for (const Case c : {Case{"a writer that fills it, while running", true, false},
                         Case{"a writer that fills it, across a relaunch", true, true},
                         Case{"a writer that leaves it empty, while running", false, false},
                         Case{"a writer that leaves it empty, across a relaunch", false, true}}) {
        SCOPED_TRACE(c.what);
        Layout at;
        {
            std::FILE* out = std::fopen(at.file.c_str(), "w");
            std::fputs(hand.c_str(), out);
            std::fclose(out);
        }
        std::vector<std::string> said;
        auto first = std::make_unique<FileConfigurationStore>(at.file, std::vector{at.state});
        first->setOnNotice([&](const std::string& text) { said.push_back(text); });
        Configuration tray = first->load();
        const int writer = ::open(at.file.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(writer, 0);
        ageFile(at.file);
        tray.resizeEnabled = false;
        auto busy = first->save(tray);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().kind, ConfigurationStoreError::Kind::busy);
        EXPECT_FALSE(first->readOutsideChange());
        EXPECT_EQ(readFile(at.file), "");
        if (c.writerFills) {
            ASSERT_EQ(::write(writer, writers.data(), writers.size()), static_cast<ssize_t>(writers.size()));
        }
        std::optional<FileConfigurationStore> next;
        if (c.relaunch) {
            EXPECT_EQ(first->keepHeldChange(std::nullopt), std::nullopt);
            first.reset();
            ::close(writer);
            ageFile(at.file);
            next.emplace(at.file, std::vector{at.state});
            next->setOnNotice([&](const std::string& text) { said.push_back(text); });
            const Configuration loaded = next->load();
            EXPECT_FALSE(loaded.resizeEnabled);
            if (c.writerFills) {
                ASSERT_TRUE(next->loadProblem());
            } else {
                // A launch looks at no process: the watch's first look writes the change back.
                EXPECT_FALSE(next->loadProblem());
                EXPECT_TRUE(next->waitsOnEmptiedFile());
                said.clear();
                EXPECT_FALSE(next->readOutsideChange());
                ASSERT_EQ(said.size(), 1u);
                EXPECT_NE(said[0].find("was empty"), std::string::npos) << said[0];
            }
            EXPECT_FALSE(next->holdsChange());
            EXPECT_FALSE(fs::exists(next->heldRecordPath(at.state)));
        } else {
            ::close(writer);
            ageFile(at.file);
            auto saved = first->save(tray);
            ASSERT_TRUE(saved) << saved.error().describe();
            EXPECT_FALSE(saved->resizeEnabled);
            EXPECT_EQ(said.size(), c.writerFills ? 0u : 1u);
            if (!c.writerFills && !said.empty()) {
                EXPECT_NE(said[0].find("was empty"), std::string::npos) << said[0];
            }
        }
        const std::string after = readFile(at.file);
        const Configuration stored = reading(after);
        EXPECT_FALSE(stored.resizeEnabled) << after;
        if (c.writerFills) {
            EXPECT_EQ(stored.snap.gap, 20) << after;  // the writer's text, with the change
            EXPECT_EQ(after.find("_mine"), std::string::npos) << after;
        } else {
            EXPECT_TRUE(after.starts_with("{\n  \"_mine\": 1,\n  \"moveEnabled\": false,")) << after;
            EXPECT_EQ(stored.snap.gap, 7) << after;
            EXPECT_FALSE(stored.moveEnabled) << after;
        }
    }
}

// Emptied by hand while the program runs and nothing holds it: the watch finds it, and the
// settings in force go back into it at once, said; an empty file at launch runs on the defaults
// and is left as it is, said.
TEST(HeldChange, AFileEmptiedWhileRunningIsWrittenBackAndOneEmptyAtLaunchIsLeftAlone) {
    Layout at;
    const std::string hand = "{\n  \"_mine\": 1,\n  \"snap\": {\"gap\": 7}\n}\n";
    {
        std::FILE* out = std::fopen(at.file.c_str(), "w");
        std::fputs(hand.c_str(), out);
        std::fclose(out);
    }
    std::vector<std::string> said;
    auto store = at.store();
    store.setOnNotice([&](const std::string& text) { said.push_back(text); });
    ASSERT_EQ(store.load().snap.gap, 7);
    ASSERT_EQ(::truncate(at.file.c_str(), 0), 0);
    ageFile(at.file);
    EXPECT_TRUE(store.waitsOnEmptiedFile());
    EXPECT_FALSE(store.readOutsideChange());  // nothing new to take in: what ran stays
    EXPECT_EQ(readFile(at.file), hand);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("was empty"), std::string::npos) << said[0];
    EXPECT_FALSE(store.waitsOnEmptiedFile());

    ASSERT_EQ(::truncate(at.file.c_str(), 0), 0);
    ageFile(at.file);
    auto next = at.store();
    EXPECT_EQ(next.load(), Configuration::defaultValue().validated());
    ASSERT_TRUE(next.loadProblem());
    EXPECT_NE(next.loadProblem()->find("is empty"), std::string::npos) << *next.loadProblem();
    EXPECT_FALSE(next.readOutsideChange());
    EXPECT_EQ(readFile(at.file), "");
}

// config.json links into dotfiles whose file is missing at launch (a volume not mounted yet, a
// repository cloned again): the change kept at quit stays kept, the launch runs on it and says
// so, and it goes into the file once that is back, the person's newer values winning.
TEST(HeldChange, AChangeKeptForALinkWhoseFileIsMissingAtLaunchWaitsForTheFile) {
    for (const bool byWatch : {false, true}) {
        SCOPED_TRACE(byWatch ? "found by the file watch" : "found by the next save");
        Layout at;
        const fs::path dots = at.dir / "dots";
        fs::create_directories(dots);
        const fs::path target = dots / "quorlane.json";
        const std::string hand = "{\n  \"_mine\": 1,\n  \"snap\": {\"gap\": 7}\n}\n";
        editReadOnly(target, hand);
        fs::create_symlink(target, at.file);
        Configuration tray;
        {
            auto first = at.store();
            tray = first.load();
            tray.moveEnabled = false;
            ASSERT_FALSE(first.save(tray));  // read-only for now
            EXPECT_EQ(first.keepHeldChange(std::nullopt), std::nullopt);
        }
        fs::remove(target);  // unmounted, or being cloned again

        auto next = at.store();
        std::vector<std::string> said;
        next.setOnNotice([&](const std::string& text) { said.push_back(text); });
        const Configuration loaded = next.load();
        EXPECT_FALSE(loaded.moveEnabled);  // what ran when it quit, not the defaults
        EXPECT_EQ(loaded.snap.gap, 7);
        ASSERT_TRUE(next.loadProblem());
        EXPECT_NE(next.loadProblem()->find("missing"), std::string::npos) << *next.loadProblem();
        EXPECT_NE(next.loadProblem()->find(target.string()), std::string::npos) << *next.loadProblem();
        EXPECT_TRUE(next.holdsChange());
        EXPECT_TRUE(fs::exists(next.heldRecordPath(at.state)));
        auto waiting = next.save(loaded);
        ASSERT_FALSE(waiting);
        EXPECT_EQ(waiting.error().kind, ConfigurationStoreError::Kind::missingTarget);
        EXPECT_FALSE(fs::exists(target));  // nothing written where the person's file belongs
        EXPECT_TRUE(fs::exists(next.heldRecordPath(at.state)));

        // Back, writable, and with the person's own newer gap.
        {
            std::FILE* out = std::fopen(target.c_str(), "w");
            std::fputs("{\n  \"_mine\": 1,\n  \"snap\": {\"gap\": 9}\n}\n", out);
            std::fclose(out);
        }
        if (byWatch) {
            auto outside = next.readOutsideChange();
            ASSERT_TRUE(outside && outside->edit);
            EXPECT_FALSE(outside->edit->configuration.moveEnabled);
            EXPECT_EQ(outside->edit->configuration.snap.gap, 9);
        } else {
            auto saved = next.save(loaded);
            ASSERT_TRUE(saved) << saved.error().describe();
            EXPECT_EQ(saved->snap.gap, 9);
            ASSERT_FALSE(said.empty());
            EXPECT_NE(said.back().find("is back"), std::string::npos) << said.back();
        }
        const std::string after = readFile(target);
        EXPECT_NE(after.find("_mine"), std::string::npos) << after;
        EXPECT_FALSE(reading(after).moveEnabled) << after;
        EXPECT_EQ(reading(after).snap.gap, 9) << after;
        EXPECT_FALSE(next.holdsChange());
        EXPECT_FALSE(fs::exists(next.heldRecordPath(at.state)));
        EXPECT_TRUE(fs::is_symlink(at.file));
    }
}

// A file far larger than settings: said as too large, never as a full disk.
TEST(HeldChange, AFileTooLargeIsSaidAsTooLarge) {
    Layout at;
    {
        std::FILE* out = std::fopen(at.file.c_str(), "w");
        std::fputs("{}", out);
        std::fclose(out);
    }
    ASSERT_EQ(::truncate(at.file.c_str(), 70 << 20), 0);  // sparse: no disk taken
    auto store = at.store();
    store.load();
    ASSERT_TRUE(store.loadProblem());
    EXPECT_NE(store.loadProblem()->find("too large"), std::string::npos) << *store.loadProblem();
    Configuration tray = Configuration::defaultValue();
    tray.resizeEnabled = false;
    auto saved = store.save(tray);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::tooLarge);
    const std::string said = saved.error().describe() + " " + saved.error().advice();
    EXPECT_NE(said.find("too large"), std::string::npos) << said;
    EXPECT_EQ(said.find("Free some space"), std::string::npos) << said;
    EXPECT_EQ(fs::file_size(at.file), std::uintmax_t{70} << 20);
}

// The state folder stops answering (a network home after a suspend; here a FUSE view whose
// daemon is stopped) while a change is held: the quit keeps the newest change in the runtime
// folder first, walks away from the state folder within its bound, and says where the change is
// and that a logout clears it; the next launch saves it.
TEST(HeldChange, AQuitWithTheStateFolderHangingKeepsTheChangeInTheRuntimeFolderAndSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    if (!fs::exists("/usr/bin/bindfs") || !fs::exists("/dev/fuse")) GTEST_SKIP() << "needs bindfs and FUSE";
    test::TempDir dir;
    const fs::path source = dir / "state-disk", mount = dir / "state-view", runtime = dir / "runtime";
    fs::create_directories(source);
    fs::create_directories(mount);
    const pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        ::execl("/usr/bin/bindfs", "bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0", source.c_str(),
                mount.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct Cleanup {
        pid_t daemon;
        fs::path mount;
        ~Cleanup() {
            ::kill(daemon, SIGCONT);
            ::umount2(mount.c_str(), MNT_DETACH);
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    } cleanup{daemon, mount};
    const auto mounted = [&] {
        struct stat inside{}, outside{};
        return ::stat(mount.c_str(), &inside) == 0 && ::stat(dir.path().c_str(), &outside) == 0 &&
               inside.st_dev != outside.st_dev;
    };
    for (int i = 0; i < 3000 && !mounted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!mounted()) GTEST_SKIP() << "bindfs did not mount here";

    const fs::path file = dir / "quorlane" / "config.json";
    fs::create_directories(file.parent_path());
    editReadOnly(file, "{\"moveEnabled\": false}\n");
    const std::vector<fs::path> folders{mount / "quorlane", runtime / "quorlane"};
    auto first = std::make_shared<FileConfigurationStore>(file, folders);
    Configuration tray = first->load();
    tray.snap.gap = 30;
    ASSERT_FALSE(first->save(tray));  // read-only: held, on disk in the state folder at once
    ASSERT_TRUE(fs::exists(first->heldRecordPath(folders[0])));

    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    tray.snap.gap = 40;  // made while the folder hangs, not saved yet
    auto kept = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = kept->get_future();
    std::thread([first, tray, kept] { kept->set_value(first->keepHeldChange(tray)); }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the quit waited on the folder";
    const auto said = answer.get();
    ASSERT_TRUE(said);
    EXPECT_NE(said->find(first->heldRecordPath(folders[1]).string()), std::string::npos) << *said;
    EXPECT_NE(said->find("log out"), std::string::npos) << *said;
    auto record = HeldChangeRecord::parse(readFile(first->heldRecordPath(folders[1])));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->change.snap.gap, 40);

    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    ::chmod(file.c_str(), 0644);
    FileConfigurationStore next(file, folders);
    EXPECT_EQ(next.load().snap.gap, 40);  // the newest record, whichever folder holds it
    EXPECT_EQ(reading(readFile(file)).snap.gap, 40);
    EXPECT_FALSE(reading(readFile(file)).moveEnabled);
}

// The state folder takes no record (here a file stands where it should be): the change is kept in
// the runtime folder, and that a logout clears it is said as it is kept, once, not only at quit.
TEST(HeldChange, AChangeKeptOnlyInTheRuntimeFolderIsSaidWhenKept) {
    Layout at;
    const fs::path runtime = at.dir / "runtime" / "quorlane";
    fs::create_directories(at.state.parent_path());
    { std::FILE* blocker = std::fopen(at.state.c_str(), "w"); ASSERT_TRUE(blocker); std::fclose(blocker); }
    FileConfigurationStore store(at.file, std::vector{at.state, runtime});
    std::vector<std::string> said;
    store.setOnNotice([&said](const std::string& text) { said.push_back(text); });
    Configuration tray = store.load();
    ASSERT_TRUE(store.save(tray));
    editReadOnly(at.file, "{\n  \"_comment\": \"mine\",\n}\n");
    ASSERT_EQ(::chmod(at.file.c_str(), 0644), 0);
    for (const bool move : {false, true}) {
        tray.moveEnabled = move;
        ASSERT_FALSE(store.save(tray));
    }
    ASSERT_TRUE(store.holdsChange());
    const auto keptSaid = [&said, &runtime] {
        return std::count_if(said.begin(), said.end(), [&runtime](const std::string& text) {
            return text.find("is kept in " + runtime.string()) != std::string::npos &&
                   text.find("cleared when you log out") != std::string::npos;
        });
    };
    EXPECT_EQ(keptSaid(), 1) << (said.empty() ? std::string("nothing said") : said.back());
    bool recorded = false;
    for (const auto& entry : fs::directory_iterator(runtime)) recorded |= entry.path().string().ends_with(".unsaved");
    EXPECT_TRUE(recorded);
}

// A look at the settings file holds the store while the configuration folder stops answering (a
// FUSE view whose daemon is stopped): a change made then is on another disk within moments, not
// once the folder answers, and the quit keeps it without waiting for either.
TEST(HeldChange, AChangeWhileALookHangsInTheFolderIsKeptAheadAndTheQuitKeepsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    test::TempDir dir;
    const fs::path disk = dir / "config-disk", view = dir / "config-view";
    fs::create_directories(disk / "quorlane");
    {
        std::ofstream out(disk / "quorlane" / "config.json");
        out << "{\"moveEnabled\": false}\n";
    }
    test::StallableMount mount(disk, view);
    if (mount.problem()) GTEST_SKIP() << *mount.problem();

    const std::vector<fs::path> folders{dir / "state" / "quorlane", dir / "runtime" / "quorlane"};
    auto store = std::make_shared<FileConfigurationStore>(view / "quorlane" / "config.json", folders);
    const Configuration loaded = store->load();
    mount.stall();
    std::future<bool> looked, saved;
    std::future<std::optional<std::string>> quit;
    // Whatever fails below, the folder answers before the calls left in it are waited for.
    struct Answers {
        test::StallableMount& mount;
        ~Answers() { mount.go(); }
    } answers{mount};

    auto looker = std::make_shared<std::promise<pid_t>>();
    auto looking = looker->get_future();
    looked = std::async(std::launch::async, [store, looker] {
        looker->set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        return store->readOutsideChange().has_value();
    });
    const std::string wchan = "/proc/self/task/" + std::to_string(looking.get()) + "/wchan";
    const auto waitsIn = [&] {
        std::ifstream in(wchan);
        std::string where;
        std::getline(in, where);
        return where;
    };
    const auto inTheFolder = [&] { return waitsIn() == "request_wait_answer"; };
    for (int i = 0; i < 1000 && !inTheFolder(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(inTheFolder()) << waitsIn();

    Configuration changed = loaded;
    changed.snap.gap = 30;
    saved = std::async(std::launch::async, [store, loaded, changed] { return store->saveChange(loaded, changed).has_value(); });
    const fs::path ahead = store->heldRecordPath(folders[1]);
    for (int i = 0; i < 1000 && !fs::exists(ahead); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto record = HeldChangeRecord::parse(readFile(ahead));
    ASSERT_TRUE(record) << "the change waited for the folder";
    EXPECT_EQ(record->change.snap.gap, 30);

    quit = std::async(std::launch::async, [store, changed] { return store->keepHeldChange(changed); });
    ASSERT_EQ(quit.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the quit waited on the folder";
    EXPECT_FALSE(quit.get());  // kept in the state folder, which answers: nothing to say
    record = HeldChangeRecord::parse(readFile(store->heldRecordPath(folders[0])));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->change.snap.gap, 30);

    mount.go();
    ASSERT_EQ(looked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(reading(readFile(disk / "quorlane" / "config.json")).snap.gap, 30);
}

// The person's text goes into the record byte for byte, also where it is not UTF-8.
TEST(HeldChange, ARecordKeepsThePersonsTextByteForByte) {
    Configuration change = Configuration::defaultValue();
    change.snap.gap = 9;
    for (const std::string text : {"{\"snap\": {\"gap\": 7}}\n", "{\"name\": \"caf\xe9\"}\n\xff"}) {
        const HeldChangeRecord record{Configuration::defaultValue(), change, text};
        const auto back = HeldChangeRecord::parse(record.text("/home/u/.config/quorlane/config.json"));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, record);
    }
}

}  // namespace settings_HeldChangeTests
}  // namespace quorlane
