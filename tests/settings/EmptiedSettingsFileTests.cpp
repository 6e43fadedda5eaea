// config.json emptied by a command that fills it later, as the person meets it: a writer Quorlane
// may not look at (`sudo … > config.json` at its prompt), text of the person's that does not parse
// (`jq … config.json > config.json` failing on a typo), and a process holding a file on a mount
// whose daemon stopped while the file is emptied.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/UserFile.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "settings/HeldChangeRecord.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_EmptiedSettingsFileTests {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    auto file = UserFile::read(path, 1 << 24);
    return file ? file->bytes : "<" + std::to_string(file.error()) + ">";
}

void writeFile(const fs::path& path, const std::string& text) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(out);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

// Last changed a minute ago: an emptied file that stayed empty.
void ageFile(const fs::path& path) {
    const auto then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::minutes(1));
    const timespec times[2] = {{then, 0}, {then, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void empty(const fs::path& path) {
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    ageFile(path);
}

const std::string hand = "{\n  \"_mine\": 1,\n  \"moveEnabled\": false,\n  \"snap\": {\"gap\": 7}\n}\n";

// A missing comma: Quorlane runs on its defaults and leaves the text as the person wrote it. Once
// emptied, that text goes back byte for byte, never the defaults; a change made in the tray cannot
// go into it and stays held, said.
TEST(EmptiedSettingsFile, TextThatDoesNotParseGoesBackByteForByteAndAChangeStaysHeld) {
    const std::string typo = "{\n  \"_mine\": 1\n  \"snap\": {\"gap\": 7}\n}\n";
    for (const bool changeFirst : {false, true}) {
        SCOPED_TRACE(changeFirst ? "a change made in the tray first" : "no change made");
        test::TempDir dir;
        const fs::path file = dir / "quorlane" / "config.json";
        fs::create_directories(file.parent_path());
        writeFile(file, typo);
        FileConfigurationStore store(file, std::vector{dir / "state"});
        std::vector<std::string> said;
        store.setOnNotice([&](const std::string& text) { said.push_back(text); });
        Configuration tray = store.load();
        ASSERT_TRUE(store.loadProblem());
        if (changeFirst) {
            tray.resizeEnabled = false;
            auto held = store.save(tray);
            ASSERT_FALSE(held);
            EXPECT_EQ(held.error().kind, ConfigurationStoreError::Kind::unreadable);
        }

        // Found by the watch.
        empty(file);
        EXPECT_FALSE(store.readOutsideChange());
        EXPECT_EQ(readFile(file), typo);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("exactly as it last read it"), std::string::npos) << said[0];
        EXPECT_EQ(store.holdsChange(), changeFirst);

        // Emptied again, and the person changes something before the watch looks.
        empty(file);
        tray.moveEnabled = true;
        auto saved = store.save(tray);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::unreadable);
        EXPECT_EQ(readFile(file), typo);
        EXPECT_TRUE(store.holdsChange());
        EXPECT_EQ(said.size(), 2u);
    }
}

// The change a record of the store's holds for the file, as the next launch reads it.
std::optional<HeldChangeRecord> recordIn(const FileConfigurationStore& store, const fs::path& folder) {
    return HeldChangeRecord::parse(readFile(store.heldRecordPath(folder)));
}

// What a process of the person's that cannot be looked at (not dumpable, as sudo and su are) does
// to an emptied file: the look keeps what ran, on disk at once, and says so once; the writer's
// text, when it comes, is taken in. A change the person makes meanwhile is never written under
// the writer (in place it would mix the two texts, by rename lose the writer's): it is held on
// disk, and a launch that follows an end without a quit (the display gone) finds it and makes it
// in the writer's text. Exit codes name the failed step.
int writerThatCannotBeLookedAt(const fs::path& root) {
    const fs::path file = root / "quorlane" / "config.json";
    const fs::path state = root / "state";
    const std::string writers = "{\"snap\": {\"gap\": 20}, \"_writer\": 1}\n";
    auto store = std::make_unique<FileConfigurationStore>(file, std::vector{state});
    std::vector<std::string> said;
    store->setOnNotice([&](const std::string& text) { said.push_back(text); });
    Configuration tray = store->load();
    if (tray.snap.gap != 7) return 10;
    for (const bool personChanges : {false, true}) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return 11;
        const pid_t writer = ::fork();
        if (writer < 0) return 12;
        if (writer == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a failed step
            ::prctl(PR_SET_DUMPABLE, 0);
            const int out = ::open(file.c_str(), O_WRONLY | O_TRUNC);
            char signal = 'r';
            if (out < 0 || ::write(ready[1], &signal, 1) != 1 || ::read(go[0], &signal, 1) != 1) ::_exit(1);
            const bool written = ::write(out, writers.data(), writers.size()) == static_cast<ssize_t>(writers.size());
            ::_exit(written ? 0 : 1);
        }
        char signal = 0;
        if (::read(ready[0], &signal, 1) != 1) return 13;
        ageFile(file);
        said.clear();
        if (store->readOutsideChange() || readFile(file) != "") return 20;
        if (said.size() != 1 || said[0].find("may still be writing it") == std::string::npos) return 21;
        if (!store->holdsChange() || !store->waitsOnEmptiedFile()) return 22;
        if (store->readOutsideChange() || said.size() != 1 || readFile(file) != "") return 23;  // said once
        // The settings in force are on disk already, with the person's text, not only in memory.
        const auto kept = recordIn(*store, state);
        if (!kept || kept->change.snap.gap != 7 || !kept->personsText || !kept->personsText->starts_with("{\n  \"_mine\""))
            return 24;
        if (personChanges) {
            tray.resizeEnabled = false;
            auto saved = store->save(tray);
            if (saved || saved.error().kind != ConfigurationStoreError::Kind::busy) return 30;
            if (readFile(file) != "") return 31;
            const auto held = recordIn(*store, state);
            if (!held || held->change.resizeEnabled) return 32;
            // The process ends without a quit; the next launch finds the change, and the file
            // still empty, its writer still there.
            store = std::make_unique<FileConfigurationStore>(file, std::vector{state});
            store->setOnNotice([&](const std::string& text) { said.push_back(text); });
            tray = store->load();
            if (tray.resizeEnabled || !store->holdsChange() || readFile(file) != "") return 33;
        }
        if (::write(go[1], "g", 1) != 1) return 14;
        int status = 0;
        ::waitpid(writer, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 15;
        for (const int end : {ready[0], ready[1], go[0], go[1]}) ::close(end);
        auto edit = store->readOutsideChange();
        if (!edit || !edit->edit || edit->edit->configuration.snap.gap != 20) return 40;
        if (store->holdsChange()) return 41;
        if (personChanges) {
            // The writer's text with the change made in it: both, in one text that reads.
            if (edit->edit->configuration.resizeEnabled) return 50;
            const std::string after = readFile(file);
            if (!after.starts_with("{\"snap\": {\"gap\": 20}, \"_writer\": 1") ||
                after.find("\"resizeEnabled\": false") == std::string::npos)
                return 51;
            if (fs::exists(store->heldRecordPath(state))) return 52;  // in the file, proved: gone
            break;
        }
        // The writer's text is the person's new file: taken in, nothing held any more.
        if (readFile(file) != writers || fs::exists(store->heldRecordPath(state))) return 42;
        tray = edit->edit->configuration;
        writeFile(file, hand);
        auto back = store->readOutsideChange();
        if (!back || !back->edit) return 43;
        tray = back->edit->configuration;
    }
    return 0;
}

// The folder made the person's (uid `person`) when run as root, which may look into every process.
constexpr uid_t person = 4321;
void giveToPerson(const fs::path& root) {
    if (::geteuid() != 0) return;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), person, person);
    ::chown(root.c_str(), person, person);
}

TEST(EmptiedSettingsFile, AWriterThatCannotBeLookedAtKeepsTheFileAndThePersonsChangeWaitsForIt) {
    // By rename, and in place (another hard link of the file, as a dotfiles checkout has).
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "written in place" : "written by rename");
        test::TempDir dir;
        fs::create_directories(dir / "quorlane");
        writeFile(dir / "quorlane" / "config.json", hand);
        if (inPlace) fs::create_hard_link(dir / "quorlane" / "config.json", dir / "dotfiles-config.json");
        giveToPerson(dir.path());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(person) != 0 || ::setuid(person) != 0)) ::_exit(2);
            ::_exit(writerThatCannotBeLookedAt(dir.path()));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << WEXITSTATUS(status);
    }
}

// `… | sudo tee config.json`: root's process empties the file and writes its text later, with no
// process of the person's that cannot be looked at. A process of another user started since the
// program is a writer that may be there: nothing goes back over the file, and root's text, when
// it comes, is the person's new file. Exit codes name the failed step of the person's side.
TEST(EmptiedSettingsFile, AnotherUsersWriterStartedSinceIsUnknownAndItsTextIsTakenIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the person's side and root's writer apart";
    test::TempDir dir;
    const fs::path file = dir / "quorlane" / "config.json";
    fs::create_directories(file.parent_path());
    writeFile(file, hand);
    giveToPerson(dir.path());
    const std::string roots = "{\"snap\": {\"gap\": 30}}\n";
    int loaded[2], emptied[2], looked[2], written[2];
    for (int* end : {loaded, emptied, looked, written}) ASSERT_EQ(::pipe(end), 0);
    const pid_t side = ::fork();
    ASSERT_GE(side, 0);
    if (side == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(person) != 0 || ::setuid(person) != 0) ::_exit(2);
        const auto step = [&]() -> int {
            FileConfigurationStore store(file, std::vector{dir / "state"});
            std::vector<std::string> said;
            store.setOnNotice([&](const std::string& text) { said.push_back(text); });
            if (store.load().snap.gap != 7) return 10;
            char signal = 'l';
            if (::write(loaded[1], &signal, 1) != 1 || ::read(emptied[0], &signal, 1) != 1) return 11;
            if (store.readOutsideChange() || readFile(file) != "") return 20;
            if (said.size() != 1 || said[0].find("may still be writing it") == std::string::npos) return 21;
            if (!recordIn(store, dir / "state")) return 22;
            if (::write(looked[1], &signal, 1) != 1 || ::read(written[0], &signal, 1) != 1) return 12;
            auto edit = store.readOutsideChange();
            if (!edit || !edit->edit || edit->edit->configuration.snap.gap != 30) return 30;
            if (readFile(file) != roots || store.holdsChange()) return 31;
            return 0;
        };
        ::_exit(step());
    }
    char signal = 0;
    ASSERT_EQ(::read(loaded[0], &signal, 1), 1);
    // Root's writer starts after the person's program did.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0) ::_exit(1);
        ageFile(file);
        if (::write(emptied[1], "e", 1) != 1 || ::read(looked[0], &signal, 1) != 1) ::_exit(1);
        const bool done = ::write(out, roots.data(), roots.size()) == static_cast<ssize_t>(roots.size());
        ::close(out);
        ::_exit(done && ::write(written[1], "w", 1) == 1 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::waitpid(side, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << WEXITSTATUS(status);
    for (int* end : {loaded, emptied, looked, written}) {
        ::close(end[0]);
        ::close(end[1]);
    }
}

// A mount whose daemon has stopped (an sshfs after a suspend), with a descriptor into it held by
// another process: the look at who writes an emptied config.json asks the kernel nothing that
// follows that descriptor into its file system, so it ends, and the settings in force go back.
TEST(EmptiedSettingsFile, AStalledMountHoldingADescriptorHoldsNoLookUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    if (!fs::exists("/usr/bin/bindfs") || !fs::exists("/dev/fuse")) GTEST_SKIP() << "needs bindfs and FUSE";
    test::TempDir dir;
    const fs::path source = dir / "source", mount = dir / "mount";
    fs::create_directories(source);
    fs::create_directories(mount);
    writeFile(source / "held", "x");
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
        pid_t holder = -1;
        ~Cleanup() {
            ::kill(daemon, SIGCONT);
            if (holder > 0) {
                ::kill(holder, SIGKILL);
                ::waitpid(holder, nullptr, 0);
            }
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

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    cleanup.holder = ::fork();
    ASSERT_GE(cleanup.holder, 0);
    if (cleanup.holder == 0) {
        const int held = ::open((mount / "held").c_str(), O_WRONLY | O_APPEND);
        if (held < 0 || ::write(ready[1], "r", 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);

    const fs::path file = dir / "quorlane" / "config.json";
    fs::create_directories(file.parent_path());
    writeFile(file, hand);
    auto store = std::make_shared<FileConfigurationStore>(file, std::vector{dir / "state"});
    ASSERT_EQ(store->load().snap.gap, 7);
    // Each step on a thread of its own: one that never ends fails the test instead of holding it.
    const auto ends = [](std::function<void()> step) {
        auto done = std::make_shared<std::promise<void>>();
        auto ended = done->get_future();
        std::thread([step = std::move(step), done] {
            step();
            done->set_value();
        }).detach();
        return ended.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    };
    empty(file);
    ASSERT_TRUE(ends([store] { (void)store->readOutsideChange(); })) << "the watch's look did not end";
    EXPECT_EQ(readFile(file), hand);

    empty(file);
    Configuration tray = store->load();
    tray.resizeEnabled = false;
    auto saved = std::make_shared<std::optional<std::expected<Configuration, ConfigurationStoreError>>>();
    ASSERT_TRUE(ends([store, tray, saved] { *saved = store->save(tray); })) << "the save did not end";
    ASSERT_TRUE(*saved && **saved) << (*saved ? (*saved)->error().describe() : "");
    EXPECT_FALSE((**saved)->resizeEnabled);
}

}  // namespace settings_EmptiedSettingsFileTests
}  // namespace quorlane
