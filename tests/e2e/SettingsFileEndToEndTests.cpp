// The settings file as a person meets it with the program running: edits by hand survive the
// tray's next change, failures to save are said on screen and the change is saved once the folder
// can be written again, and files of the desktop that are not regular files never hold up or
// suffer from a start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <fstream>
#include <sstream>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane::e2e {
namespace e2e_SettingsFileEndToEndTests {

using namespace std::chrono_literals;
using nlohmann::json;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

json readJson(const std::filesystem::path& path) { return json::parse(readText(path), nullptr, false); }

bool shownWindowNamed(const std::string& name) {
    const auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, 5s);
    return found.exitCode && *found.exitCode == 0 && !found.output.empty();
}

bool moveChecked(const json& menu) {
    const json* item = menuItem(menu, {"Move  ("});
    return item && item->at("checked").get<bool>();
}

// A small file system of its own over the settings folder, so that it can be filled or made
// read-only; taken away when the test ends.
class SmallFolder {
public:
    explicit SmallFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    }
    ~SmallFolder() {
        if (readOnly_) ::umount2(folder_.c_str(), MNT_DETACH);
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;

    bool mounted() const { return mounted_; }
    // A read-only view of the folder laid over it (the program's open lock file would keep the
    // file system itself from being made read-only), taken away again.
    bool setReadOnly(bool readOnly) {
        if (readOnly == readOnly_) return true;
        if (!readOnly) {
            readOnly_ = ::umount2(folder_.c_str(), MNT_DETACH) != 0;
            return !readOnly_;
        }
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        readOnly_ = true;
        return ::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    bool readOnly_ = false;
};

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
        shell.markOnboarded();
    }

    std::optional<Subprocess> launch(const std::vector<std::string>& extra = {}) {
        auto process = shell.start({}, extra);
        if (!process) {
            ADD_FAILURE() << process.error();
            return std::nullopt;
        }
        if (!shell.waitForLog("launched (version ")) {
            ADD_FAILURE() << "no launch; log:\n" << shell.log();
            return std::nullopt;
        }
        return std::move(*process);
    }

    // Ticks Move in the tray and waits until the menu shows it.
    bool toggleMove() {
        const auto before = shell.menu();
        if (!before) return false;
        const bool was = moveChecked(*before);
        if (shell.control({"menu-trigger Move  ("}).value_or("") != "ok\n") return false;
        return shell.waitForMenu([was](const json& m) { return moveChecked(m) != was; }).has_value();
    }

    std::filesystem::path configFile() const { return shell.appConfigFolder() / "config.json"; }

    ShellHarness shell;
};

TEST_F(SettingsFileTest, AHandEditWithSettingsClosedSurvivesTheNextTrayChange) {
    shell.writeConfiguration(json::object());
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }));

    // Saved once by the program, then edited by hand as "Open Config File…" invites.
    ASSERT_TRUE(toggleMove()) << shell.log();
    ASSERT_TRUE(toggleMove()) << shell.log();
    json edited = readJson(configFile());
    ASSERT_FALSE(edited.is_discarded());
    // Only what the program changed is in the file it saved over "{}".
    const bool searchWas = edited.value("windowSearch", json::object()).value("enabled", false);
    edited["resizeEnabled"] = false;
    edited["windowSearch"]["enabled"] = !searchWas;
    edited["snap"]["enabled"] = false;
    {
        std::ofstream out(configFile());
        out << edited.dump(2);
    }
    ASSERT_TRUE(toggleMove()) << shell.log();
    ASSERT_TRUE(waitUntil([&] { return readJson(configFile()).value("moveEnabled", true) == false; }, 10s))
        << readText(configFile());
    const json saved = readJson(configFile());
    EXPECT_EQ(saved.at("resizeEnabled"), false);
    EXPECT_EQ(saved.at("windowSearch").at("enabled"), !searchWas);
    EXPECT_EQ(saved.at("snap").at("enabled"), false);
    EXPECT_EQ(app->stop(5s), 0);
}

// Needs a file system of its own over the settings folder (root, or a mount namespace).
TEST_F(SettingsFileTest, ASaveOntoAFullDiskOrIntoAReadOnlyFolderIsSaidAndDoneLater) {
    SmallFolder folder(shell.appConfigFolder());
    if (!folder.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    shell.markOnboarded();  // into the new file system
    shell.writeConfiguration(json::object());
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }));
    const std::string path = configFile().string();

    // A full disk: the change stays in force, the notice names the file and what to do, once.
    const auto filler = shell.appConfigFolder() / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    ASSERT_TRUE(toggleMove()) << shell.log();
    ASSERT_TRUE(shell.waitForLog("settings file notice: Settings could not be saved")) << shell.log();
    std::string log = shell.log();
    const auto notice = log.find("settings file notice: Settings could not be saved");
    EXPECT_NE(log.find(path, notice), std::string::npos) << log;
    EXPECT_NE(log.find("Free some space", notice), std::string::npos) << log;
    // Settings shows the same while it holds.
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    EXPECT_TRUE(waitUntil([] { return shownWindowNamed("Quorlane Settings"); }, 10s));
    keepScreenshot("settings-file-save-notice.png");
    // (Toggling back would match the file again: that saves nothing and clears the problem.)
    const bool wanted = !readJson(configFile()).value("moveEnabled", true);
    std::filesystem::remove(filler);
    ASSERT_TRUE(shell.waitForLog("saved the settings after an earlier failure", 15s)) << shell.log();
    EXPECT_EQ(readJson(configFile()).value("moveEnabled", !wanted), wanted);
    log = shell.log();
    EXPECT_EQ(log.find("settings file notice", notice + 1), std::string::npos) << "said once\n" << log;

    // A read-only mount, the file on it too (a writable file on a read-only folder is written in
    // place): said with what to do, saved once it can be written again.
    ASSERT_TRUE(folder.setReadOnly(true));
    ASSERT_TRUE(toggleMove()) << shell.log();
    ASSERT_TRUE(shell.waitForLog(path + " is mounted read-only; mount it writable")) << shell.log();
    ASSERT_TRUE(folder.setReadOnly(false));
    ASSERT_TRUE(waitUntil([&] { return readJson(configFile()).value("moveEnabled", wanted) != wanted; }, 15s))
        << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
}

// A change made while the disk is full outlives the quit: the state folder, on the same disk, has
// no room, so it is kept in the runtime folder, and saved at the next launch once there is room.
TEST_F(SettingsFileTest, AChangeMadeOnAFullDiskIsKeptAtQuitAndSavedAtTheNextLaunch) {
    SmallFolder folder(shell.appConfigFolder());
    if (!folder.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    shell.markOnboarded();
    shell.writeConfiguration(json::object());
    shell.useStateFolder(shell.appConfigFolder() / "state");
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }, 30s)) << shell.log();
    const auto filler = shell.appConfigFolder() / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    ASSERT_TRUE(toggleMove()) << shell.log();
    ASSERT_TRUE(shell.waitForLog("settings file notice: Settings could not be saved")) << shell.log();
    const auto menu = shell.menu();
    ASSERT_TRUE(menu);
    const bool wanted = moveChecked(*menu);
    EXPECT_EQ(app->stop(5s), 0);
    const std::string kept = "kept the change the settings file could not take in " + shell.runtimeFolder().string();
    EXPECT_NE(shell.log().find(kept), std::string::npos) << shell.log();
    EXPECT_EQ(readJson(configFile()).value("moveEnabled", !wanted), !wanted);

    std::filesystem::remove(filler);
    auto next = launch();
    ASSERT_TRUE(next);
    ASSERT_TRUE(shell.waitForLog("could not take it was kept, and is now saved in it")) << shell.log();
    EXPECT_EQ(readJson(configFile()).value("moveEnabled", !wanted), wanted);
    ASSERT_TRUE(shell.waitForMenu([&](const json& m) { return moveChecked(m) == wanted; })) << shell.log();
    EXPECT_EQ(next->stop(5s), 0);
    for (const auto& entry : std::filesystem::directory_iterator(shell.runtimeFolder() / "quorlane"))
        EXPECT_FALSE(entry.path().string().ends_with(".unsaved")) << entry.path();
}

TEST_F(SettingsFileTest, OpenConfigFileShowsThePathWhenNothingOpensIt) {
    // The desktop's opener finds no application for the folder.
    {
        std::ofstream script(shell.binFolder() / "xdg-open");
        script << "#!/bin/sh\nexit 3\n";
    }
    ::chmod((shell.binFolder() / "xdg-open").c_str(), 0755);
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }));
    ASSERT_EQ(shell.control({"menu-trigger Open Config File…"}).value_or(""), "ok\n");
    ASSERT_TRUE(shell.waitForLog("no application shows " + configFile().string())) << shell.log();
    ASSERT_TRUE(waitUntil([] { return shownWindowNamed("Quorlane"); }, 10s)) << "no note on screen";
    keepScreenshot("open-config-file-path.png");
    EXPECT_EQ(app->stop(5s), 0);
}

// Whatever stands at mimeapps.list, the program is up in its normal time and leaves it be.
TEST_F(SettingsFileTest, AnOddMimeappsListNeverHoldsUpTheStartAndIsLeftAsItIs) {
    const auto mimeapps = shell.configFolder() / "mimeapps.list";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::filesystem::file_type type;
    };
    const std::vector<Case> cases{
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(mimeapps.c_str(), 0644), 0); }, std::filesystem::file_type::fifo},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", mimeapps); },
         std::filesystem::file_type::symlink},
        {"a huge file", [&] {
             { std::ofstream(mimeapps) << "[Default Applications]\n"; }
             std::filesystem::resize_file(mimeapps, std::uintmax_t{200} << 20);
         }, std::filesystem::file_type::regular},
    };
    // The launches share one log: the n-th launch is up when the log says so n times.
    const auto timesLogged = [&](const std::string& text) {
        const std::string log = shell.log();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    };
    std::size_t launches = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(mimeapps);
        std::filesystem::create_directories(shell.configFolder());
        c.make();
        ++launches;
        auto app = shell.start();
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(waitUntil([&] { return timesLogged("launched (version ") == launches; }, 10s)) << shell.log();
        EXPECT_EQ(timesLogged("desktop registration: left "), launches) << shell.log();
        EXPECT_TRUE(shell.control({"url quorlane://mm/refresh"})) << shell.log();
        EXPECT_EQ(std::filesystem::symlink_status(mimeapps).type(), c.type);
        EXPECT_EQ(app->stop(5s), 0);
    }
    EXPECT_EQ(std::filesystem::file_size(mimeapps), std::uintmax_t{200} << 20);
}

TEST_F(SettingsFileTest, TemporaryFilesOfSavesThatWereKilledAreSweptAtStart) {
    shell.writeConfiguration(json::object());
    const auto leftover = shell.appConfigFolder() / ".config.json.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6b.tmp";
    { std::ofstream(leftover) << "{\"moveEn"; }
    const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ::utimensat(AT_FDCWD, leftover.c_str(), old, 0);
    const auto notOurs = shell.appConfigFolder() / "notes.txt";
    { std::ofstream(notOurs) << "mine"; }
    const auto lookAlike = shell.appConfigFolder() / ".config.json.tmp-backup2024";
    { std::ofstream(lookAlike) << "mine too"; }
    ::utimensat(AT_FDCWD, lookAlike.c_str(), old, 0);
    auto app = launch();
    ASSERT_TRUE(app);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    EXPECT_TRUE(std::filesystem::exists(lookAlike));
    EXPECT_EQ(app->stop(5s), 0);
}

// Hand edits the program cannot take in are said on screen (the tray, with Settings closed) with
// the path and the place, and never written over; the tray's change goes in once the file reads.
TEST_F(SettingsFileTest, AnEditThatCannotBeReadIsSaidAndKeptAndTheTrayChangeWaitsForIt) {
    shell.writeConfiguration(json::object());
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }));
    ASSERT_TRUE(toggleMove()) << shell.log();
    // Saved off the GUI thread: in the file a moment after the menu shows it.
    ASSERT_TRUE(waitUntil([&] { return readJson(configFile()).contains("moveEnabled"); }, 10s)) << shell.log();
    const bool moveOn = readJson(configFile()).value("moveEnabled", true);

    const std::string broken = "{\n  \"_comment\": \"mine\",\n  \"snap\": {\"gap\": \"six\", \"myExtra\": 1},\n}\n";
    { std::ofstream(configFile()) << broken; }
    ASSERT_TRUE(shell.waitForLog("settings file notice: The settings file " + configFile().string() +
                                 " cannot be read (line 3, column 39: a trailing comma)"))
        << shell.log();
    ASSERT_TRUE(toggleMove()) << shell.log();
    ASSERT_TRUE(shell.waitForLog("Settings could not be saved: the settings file " + configFile().string() +
                                 " cannot be read as settings"))
        << shell.log();
    EXPECT_EQ(readText(configFile()), broken);

    // Corrected: the held change goes in, the person's text stays, the value that cannot be
    // decoded is named and keeps the running one.
    { std::ofstream(configFile()) << "{\n  \"_comment\": \"mine\",\n  \"snap\": {\"gap\": \"six\", \"myExtra\": 1}\n}\n"; }
    ASSERT_TRUE(waitUntil([&] { return readJson(configFile()).value("moveEnabled", moveOn) != moveOn; }, 10s))
        << readText(configFile()) << shell.log();
    const json saved = readJson(configFile());
    EXPECT_EQ(saved.at("_comment"), "mine");
    EXPECT_EQ(saved.at("snap").at("gap"), "six");
    EXPECT_EQ(saved.at("snap").at("myExtra"), 1);
    EXPECT_TRUE(shell.waitForLog("snap.gap cannot be read; it keeps its current value")) << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
}

// `jq '.snap.gap=20' config.json > config.json`: the shell empties the file and holds it open
// while jq finds nothing to read. A tray change meanwhile waits for the writer; once the file is
// closed empty, the settings in force go back into it (the person's own key kept, the tray's
// change in), said on screen; across a quit and a relaunch the same.
TEST_F(SettingsFileTest, AnEmptiedFileGetsTheSettingsInForceBackOnceItsWriterIsDone) {
    // The log runs on across launches: each step waits for one more line of its kind.
    const auto count = [&](const std::string& text) {
        const std::string log = shell.log();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const std::string busy = "is empty while another program holds it open for writing";
    const std::string writtenBack = "settings file notice: The settings file " + configFile().string() +
                                    " was empty, so Quorlane wrote the settings in force back into it";
    for (const bool relaunch : {false, true}) {
        SCOPED_TRACE(relaunch ? "the writer closes it after a quit" : "the writer closes it while running");
        shell.writeConfiguration(json{{"_mine", "kept"}, {"snap", {{"gap", 7}}}});
        auto app = launch();
        ASSERT_TRUE(app);
        ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }, 30s)) << shell.log();
        const int writer = ::open(configFile().c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(writer, 0);
        const std::size_t busyBefore = count(busy);
        ASSERT_TRUE(toggleMove()) << shell.log();
        ASSERT_TRUE(waitUntil([&] { return count(busy) > busyBefore; }, 10s)) << shell.log();
        EXPECT_EQ(readText(configFile()), "");
        const auto menu = shell.menu();
        ASSERT_TRUE(menu);
        const bool wanted = moveChecked(*menu);
        const std::size_t saidBefore = count(writtenBack);
        if (relaunch) {
            EXPECT_EQ(app->stop(10s), 0);
            ::close(writer);
            app = launch();
            ASSERT_TRUE(app);
        } else {
            ::close(writer);
        }
        ASSERT_TRUE(waitUntil([&] { return count(writtenBack) > saidBefore; }, 15s)) << shell.log();
        const json saved = readJson(configFile());
        EXPECT_EQ(saved.value("_mine", ""), "kept") << readText(configFile());
        EXPECT_EQ(saved.at("snap").at("gap"), 7);
        EXPECT_EQ(saved.value("moveEnabled", !wanted), wanted);
        EXPECT_EQ(app->stop(10s), 0);
    }
}

// A change to a large settings file with another name (written in place, slowly) and a quit at
// once: the quit ends with success, the file's names still share one text, and no record is left
// that would make the change again at a later launch over what the file holds by then.
TEST_F(SettingsFileTest, AQuitRightAfterAChangeToALargeFileWrittenInPlaceLeavesNoRecordBehind) {
    // Large enough that the save is still running when the quit comes, small enough that it ends
    // before the quit's notice gives up waiting: the address sanitizer reads and writes JSON some
    // twenty times slower.
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t large = 8 << 20;
#else
    constexpr std::size_t large = 40 << 20;
#endif
    shell.writeConfiguration(json{{"_mine", std::string(large, 'x')}, {"snap", {{"gap", 7}}}});
    const auto otherName = shell.appConfigFolder().parent_path() / "dotfiles-config.json";
    std::filesystem::create_hard_link(configFile(), otherName);
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }, 60s)) << shell.log();
    ASSERT_TRUE(toggleMove()) << shell.log();
    const auto menu = shell.menu();
    ASSERT_TRUE(menu);
    const bool wanted = moveChecked(*menu);
    EXPECT_EQ(app->stop(60s), 0) << shell.log();

    const json saved = readJson(configFile());
    ASSERT_FALSE(saved.is_discarded());
    EXPECT_EQ(saved.value("moveEnabled", !wanted), wanted);
    EXPECT_EQ(saved.value("_mine", "").size(), large);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(configFile(), otherName, ec)) << "the file was replaced";
    for (const auto& folder : {shell.stateFolder(), shell.runtimeFolder()}) {
        if (!std::filesystem::exists(folder)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".unsaved") || name.ends_with(".writing")) << entry.path() << "\n" << shell.log();
        }
    }
}

// The configuration folder stops answering (a FUSE view whose daemon is stopped, as an sshfs
// after a suspend) right before a change from the tray: its save hangs there, and a termination
// still ends the program, the change kept on another disk before any thread went into the folder;
// the next launch, with the folder back, saves it and says so.
TEST_F(SettingsFileTest, AQuitWithTheConfigurationFolderHangingEndsAndTheChangeIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    if (!std::filesystem::exists("/usr/bin/bindfs") || !std::filesystem::exists("/dev/fuse"))
        GTEST_SKIP() << "needs bindfs and FUSE";
    shell.writeConfiguration(json{{"moveEnabled", false}});
    const auto view = shell.configFolder();
    const auto disk = view.parent_path() / "config-disk";
    std::filesystem::copy(view, disk, std::filesystem::copy_options::recursive);
    const pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        ::execl("/usr/bin/bindfs", "bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0,nonempty", disk.c_str(), view.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct Cleanup {
        pid_t daemon;
        std::filesystem::path view;
        ~Cleanup() {
            ::kill(daemon, SIGCONT);
            ::umount2(view.c_str(), MNT_DETACH);
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    } cleanup{daemon, view};
    const auto mounted = [&] {
        struct stat inside{}, outside{};
        return ::stat(view.c_str(), &inside) == 0 && ::stat(disk.c_str(), &outside) == 0 &&
               inside.st_dev != outside.st_dev;
    };
    ASSERT_TRUE(waitUntil(mounted, 30s)) << "bindfs did not mount";

    // Under the address sanitizer the leak check at exit stops every thread first, and one left in
    // a request the stopped daemon never answers cannot stop: the check would hold the exit.
    std::optional<test::ScopedEnv> leakCheck;
    if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options != '\0')
        leakCheck.emplace("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str());
    auto app = launch();
    leakCheck.reset();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; }, 30s)) << shell.log();
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    ASSERT_TRUE(toggleMove()) << shell.log();
    // Written ahead into the runtime folder before the save went into the hanging one.
    const auto records = [&] {
        std::vector<std::filesystem::path> out;
        for (const auto& folder : {shell.runtimeFolder() / "quorlane", shell.stateFolder() / "quorlane"}) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
                if (entry.path().string().ends_with(".unsaved")) out.push_back(entry.path());
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !records().empty(); }, 10s)) << shell.log();
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    // A request the daemon read just before it stopped holds its thread, which only the disk ends.
    const auto status = app->waitForEndBesideAHeldRequest(60s, [&] { ::kill(daemon, SIGCONT); });
    ASSERT_TRUE(status) << "the quit waited on the folder\n" << shell.log();
    EXPECT_EQ(*status, 0) << shell.log();
    ASSERT_FALSE(records().empty()) << shell.log();

    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    auto next = launch();
    ASSERT_TRUE(next);
    ASSERT_TRUE(shell.waitForLog("could not take it was kept, and is now saved in it")) << shell.log();
    EXPECT_EQ(readJson(disk / "quorlane" / "config.json").value("moveEnabled", false), true);
    EXPECT_EQ(next->stop(10s), 0) << shell.log();
    EXPECT_TRUE(records().empty()) << shell.log();
}

}  // namespace e2e_SettingsFileEndToEndTests
}  // namespace quorlane::e2e
