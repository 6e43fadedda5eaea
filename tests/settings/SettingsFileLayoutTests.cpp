/*
 * Puts the configuration and preferences stores on real files in awkward layouts: hard links on a
 * full disk, symbolic links through linked folders, a file that other writers replace, empty or
 * break, and a target the user may not write. The tests build a layout in a temporary folder, load
 * and save through the path a person would name, then read the bytes back to see whose text
 * survived. Two scope-bound helpers bring about the write failures and undo them on leaving scope,
 * so the place where they are declared decides which steps fail. A second store object on the same
 * paths stands for the next launch, since it knows just what the disk holds.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/FilePreferencesStore.hpp"
#include "base/Json.hpp"
#include "base/UserFile.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_SettingsFileLayoutTests {

namespace fs = std::filesystem;

// A failed read comes back as its error number in angle brackets, so a comparison fails with the
// number on show instead of stopping at a missing value. An empty file gives an empty string and
// stays distinct from a failure. The limit is 16 MiB.
std::string readFile(const fs::path& path) {
    auto file = UserFile::read(path, 1 << 24);
    return file ? file->bytes : "<" + std::to_string(file.error()) + ">";
}

// Saves as many editors do: the text goes to a temporary beside the file, which is then renamed
// over it. A reader sees the whole old text or the whole new one, but the path gets a new inode,
// so a second hard link keeps the old text and a symbolic link at the path would itself be
// replaced. The folder must exist already. A failed ASSERT leaves just this helper; the calling
// test runs on.
void writeFile(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".editor";
    {
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        ASSERT_TRUE(out);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0);
}

// Tells a file written in place, which keeps its number, from one replaced by rename, which gets
// another. Gives 0 when the path cannot be read.
ino_t inodeOf(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The person's own file: a key the program does not know, and settings of theirs.
const std::string personsText = "{\n  \"_mine\": \"written by hand\",\n  \"moveEnabled\": false,\n"
                                "  \"snap\": {\"gap\": 7}\n}\n";

// A tray change that makes the file much longer.
Configuration longerChange() {
    // The next two values equal those in personsText, so a save over that text differs from it by
    // the profiles. Their application names alone come to 40 × 200 = 8000 bytes. The result is
    // validated so that it can be compared directly with what a later load returns.
    Configuration c = Configuration::defaultValue();
    c.moveEnabled = false;
    c.snap.gap = 7;
    for (int i = 0; i < 40; ++i) {
        DictationAppProfile profile;
        profile.name = "Profile " + std::to_string(i);
        profile.match.applicationName = std::string(200, 'a');
        c.speechToText.appProfiles.push_back(profile);
    }
    return c.validated();
}

// A small file system of its own, full once `fill` is called; none where mounting is not allowed.
class SmallDisk {
public:
    // Mounting needs privileges. When it is refused, the path is still there as a plain folder on
    // the surrounding file system, so callers must ask mounted() before they rely on the size.
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~SmallDisk() {
        // A lazy unmount succeeds even if something still holds a file open there, so the
        // temporary folder around it can be removed afterwards.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Call this only when mounted() is true: in a plain folder the loop would go on writing to the
    // real disk. It appends 512-byte blocks until a write gives nothing, then tries one last byte
    // for any room smaller than a block.
    void fill() const {
        const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        (void)::write(fd, "x", 1);
        ::close(fd);
    }
    void free() const { fs::remove(at_ / "filler"); }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Past this size a write fails as a full disk would, also for root.
class FileSizeLimit {
public:
    // The kernel sends SIGXFSZ for a write past the limit, and its default action ends the
    // process. With the signal ignored, write returns an error instead, which is what the store
    // has to handle. The limit holds for the whole process, so keep the object's scope tight.
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit tight = previous_;
        // Just the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        tight.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        // Restored after the limit, the reverse of the constructor's order, so that the tight
        // limit is never in force with the signal's default action.
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// config.json and preferences.json with a second name, on a full disk, made longer: the space is
// reserved first (a full disk leaves both names untouched), or the old text is put back when the
// write still fails; the file reads afterwards and takes the change once there is room.
TEST(SettingsFileLayouts, AHardLinkedFileOnAFullDiskIsNeverLeftHalfWritten) {
    enum class Full { smallFileSystem, writeFailsMidway };
    for (const Full full : {Full::smallFileSystem, Full::writeFailsMidway}) {
        for (const bool preferences : {false, true}) {
            SCOPED_TRACE(std::string(full == Full::smallFileSystem ? "small file system" : "write fails midway") +
                         (preferences ? ", preferences.json" : ", config.json"));
            test::TempDir dir;
            // Declared after dir and before the stores, so it is unmounted once they are gone and
            // before the temporary folder is deleted.
            SmallDisk disk(dir / "disk");
            if (full == Full::smallFileSystem && !disk.mounted()) {
                std::cerr << "no tmpfs can be mounted here; the midway failure covers the full disk\n";
                continue;
            }
            const fs::path folder = full == Full::smallFileSystem ? dir / "disk" / "quorlane" : dir / "quorlane";
            fs::create_directories(folder);
            const fs::path file = folder / (preferences ? "preferences.json" : "config.json");
            const std::string text =
                preferences ? "{\n  \"_mine\": \"written by hand\",\n  \"hasOnboarded\": true\n}\n" : personsText;
            { std::FILE* out = std::fopen(file.c_str(), "w"); std::fputs(text.c_str(), out); std::fclose(out); }
            const fs::path second = folder / "dotfiles-copy.json";
            // The second name is what forbids a save by rename: that would give one name the new
            // text and leave the other on the old inode. The later comparisons of both names check
            // this.
            fs::create_hard_link(file, second);

            FileConfigurationStore store(folder / "config.json");
            std::optional<FilePreferencesStore> prefs;
            if (preferences) prefs.emplace(file);
            else store.load();
            // The growth has to need fresh space. With 4 KiB pages the short original already owns
            // one page, and a few more bytes would fit there even on a full disk; 12000 bytes, or
            // the 8000 and more of longerChange, do not.
            const std::string longValue(12000, 'p');
            // Runs twice with the same change, first to fail and then as the retry, so an empty
            // result means success. setValue reports nothing itself, hence the look at
            // lastWriteError, which must be empty again after the retry.
            auto attempt = [&]() -> std::optional<std::string> {  // the failure's operation, or none
                if (preferences) {
                    prefs->setValue("longOne", PreferenceValue(longValue));
                    if (auto e = prefs->lastWriteError()) return e->operation + " " + std::to_string(e->code);
                    return std::nullopt;
                }
                auto saved = store.save(longerChange());
                if (saved) return std::nullopt;
                EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::write);
                EXPECT_NE(saved.error().advice().find("Free some space"), std::string::npos) << saved.error().advice();
                return saved.error().operation + " " + std::to_string(saved.error().code);
            };
            std::optional<std::string> failed;
            if (full == Full::smallFileSystem) {
                disk.fill();
                failed = attempt();
            } else {
                // personsText is 79 bytes long, so the limit is 179, while the new text needs over
                // 8000. The object dies with this block, so the checks and the retry below run
                // without a limit.
                FileSizeLimit limit(text.size() + 100);
                failed = attempt();
            }
            ASSERT_TRUE(failed);
            if (full == Full::smallFileSystem) {
                // The failing step is pinned down just for the small file system, where the space
                // must be refused before any old byte is touched. Under the size limit any failing
                // step will do, provided both names still read as before.
                EXPECT_NE(failed->find("reserve"), std::string::npos) << *failed;
            }
            EXPECT_EQ(readFile(file), text);
            EXPECT_EQ(readFile(second), text);

            // Room again: the retry saves into the person's text, never blaming it.
            if (full == Full::smallFileSystem) disk.free();
            EXPECT_FALSE(attempt());
            const std::string after = readFile(file);
            EXPECT_NE(after.find("\"_mine\": \"written by hand\""), std::string::npos) << after.substr(0, 200);
            EXPECT_EQ(readFile(second), after);
            if (!preferences) {
                EXPECT_EQ(store.load(), longerChange());
            }
        }
    }
}

// The kernel's way: ~/.config/quorlane -> ../dotfiles/quorlane, and in it config.json ->
// ../hosts/laptop.json, is ~/dotfiles/hosts/laptop.json; ~/.config/hosts is another file.
TEST(SettingsFileLayouts, RelativeLinksInsideLinkedFoldersLeadWhereTheKernelGoes) {
    struct Case {
        const char* name;
        bool absoluteFolderLink;
        bool targetExists;  // else the link dangles into an existing folder: the file is made there
        bool preferences;
    };
    const Case cases[] = {
        {"relative folder link", false, true, false},
        {"absolute folder link", true, true, false},
        {"dangling file link", false, false, false},
        {"preferences", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        fs::create_directories(home / ".config");
        fs::create_directories(home / "dotfiles" / "quorlane");
        fs::create_directories(home / "dotfiles" / "hosts");
        fs::create_directories(home / ".config" / "hosts");
        const std::string fileName = c.preferences ? "preferences.json" : "config.json";
        const fs::path right = home / "dotfiles" / "hosts" / "laptop.json";
        const fs::path wrong = home / ".config" / "hosts" / "laptop.json";
        // Both values give a wrong turn away: a gap of 99 where 7 or the default is expected, and
        // a hasOnboarded entry where personsText has none.
        const std::string decoy = "{\"snap\": {\"gap\": 99}, \"hasOnboarded\": false}\n";
        writeFile(wrong, decoy);
        if (c.targetExists) writeFile(right, personsText);
        if (c.absoluteFolderLink) fs::create_directory_symlink(home / "dotfiles" / "quorlane", home / ".config" / "quorlane");
        else fs::create_directory_symlink("../dotfiles/quorlane", home / ".config" / "quorlane");
        fs::create_symlink("../hosts/laptop.json", home / "dotfiles" / "quorlane" / fileName);
        const fs::path named = home / ".config" / "quorlane" / fileName;

        ASSERT_TRUE(UserFile::target(named));
        // In the dangling case the target does not exist yet, and canonical would fail on it;
        // weakly_canonical resolves the part that exists and appends the rest.
        EXPECT_EQ(*UserFile::target(named), fs::weakly_canonical(right));
        if (c.preferences) {
            FilePreferencesStore prefs(named);
            EXPECT_FALSE(prefs.value("hasOnboarded"));
            prefs.setValue("hasOnboarded", PreferenceValue(true));
            EXPECT_FALSE(prefs.lastWriteError());
            EXPECT_NE(readFile(right).find("\"_mine\": \"written by hand\""), std::string::npos) << readFile(right);
            EXPECT_NE(readFile(right).find("\"hasOnboarded\": true"), std::string::npos) << readFile(right);
        } else {
            FileConfigurationStore store(named);
            const Configuration loaded = store.load();
            EXPECT_FALSE(store.loadProblem());
            // A dangling link counts as a file not made yet: defaults are loaded and no problem is
            // reported. The save below then creates the file at the far end of the link.
            EXPECT_EQ(loaded.snap.gap, c.targetExists ? 7 : Configuration::defaultValue().snap.gap);
            Configuration tray = loaded;
            tray.resizeEnabled = false;
            ASSERT_TRUE(store.save(tray));
            const std::string after = readFile(right);
            EXPECT_NE(after.find("\"resizeEnabled\": false"), std::string::npos) << after;
            if (c.targetExists) {
                EXPECT_TRUE(after.starts_with("{\n  \"_mine\": \"written by hand\",\n")) << after;
            }
            EXPECT_EQ(store.load(), tray.validated());
        }
        EXPECT_EQ(readFile(wrong), decoy);
        // A save that renamed its temporary over the named path would have put a plain file where
        // the link was. The link's own text is compared, so a link rewritten as an absolute path
        // fails too.
        EXPECT_EQ(fs::read_symlink(home / "dotfiles" / "quorlane" / fileName), "../hosts/laptop.json");
        EXPECT_TRUE(fs::is_symlink(home / ".config" / "quorlane"));
        std::vector<std::string> strays;
        for (const auto& entry : fs::directory_iterator(home / ".config")) strays.push_back(entry.path().filename());
        // Also catches a temporary left beside the link instead of beside the real file.
        EXPECT_EQ(strays.size(), 2u);  // quorlane and hosts, nothing new
    }
}

// An editor saving by rename again and again while the tray saves: every edit it made is still in
// the file when it comes to make the next one (the tray's saves take each edit in).
TEST(SettingsFileLayouts, AnEditorRenamingOverDuringSavesNeverLosesAnEdit) {
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "written in place (a second name)" : "replaced by rename");
        test::TempDir dir;
        const fs::path folder = dir / "quorlane";
        const fs::path file = folder / "config.json";
        FileConfigurationStore store(file);
        // Nothing has made the folder yet, so this first save has to create it along with the
        // file.
        ASSERT_TRUE(store.save(Configuration::defaultValue()));
        Configuration running = store.load();
        // Lies outside the store's folder so that the listing at the end can expect config.json
        // alone in both runs.
        const fs::path second = dir / "backup.json";
        if (hardLinked) fs::create_hard_link(file, second);

        constexpr int edits = 300;
        std::atomic<bool> done{false};
        std::atomic<int> lost{0};
        std::jthread editor([&] {
            for (int edit = 1; edit <= edits; ++edit) {
                // sed -i: read the file, change one value of theirs, rename the result over it.
                // A file written in place can be caught half way by a reader: read again.
                nlohmann::ordered_json json;
                // With exceptions turned off, a text that does not parse gives a discarded value,
                // which is not an object, so the loop reads again. After 1000 vain reads the edit
                // counts as lost and the editor stops.
                for (int read = 0; read < 1000 && !json.is_object(); ++read)
                    json = nlohmann::ordered_json::parse(readFile(file), nullptr, false);
                if (!json.is_object()) {
                    ++lost;
                    break;
                }
                // Each round looks for the mark of the round before: at edit 5 the file must hold
                // 4. Any other number means a save put back a text from before that edit. The
                // first round has no mark to look for.
                if (edit > 1 && json.value("_editor", 0) != edit - 1) ++lost;
                json["_editor"] = edit;
                writeFile(file, json.dump(2) + "\n");
                if (hardLinked) {
                    // The rename has just split the two names, leaving the second on the old
                    // inode. Linking again lets the following saves meet a file with two names
                    // once more.
                    fs::remove(second);
                    fs::create_hard_link(file, second);
                }
            }
            done = true;
        });
        int saves = 0;
        while (!done) {
            // The value runs from 0 to 49 and round again, so consecutive saves ask for different
            // gaps and have something to write.
            running.snap.gap = static_cast<double>(saves % 50);
            auto saved = store.save(running);
            // A successful save hands back the configuration with outside edits taken in, and the
            // next round starts from that. After a failure the old one is kept and tried again
            // with a new gap; the one failure accepted is that the file kept changing.
            if (saved) running = *saved;
            else EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::changing) << saved.error().describe();
            ++saves;
        }
        editor.join();
        EXPECT_EQ(lost, 0) << "edits lost in " << saves << " saves";
        const auto json = nlohmann::json::parse(readFile(file));
        // The editor checks an edit when it makes the next, so the last of the 300 has to be
        // checked here.
        EXPECT_EQ(json.value("_editor", 0), edits);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        // Neither the store nor the editor may leave a temporary behind.
        EXPECT_EQ(names, std::vector<std::string>{"config.json"});
    }
}

// `curl … > config.json`: the file is emptied, and filled seconds later through the writer's own
// descriptor. The change waits however long that takes, and goes into the writer's text.
TEST(SettingsFileLayouts, ASlowWriterKeepsItsFileAndGetsTheChangeOnceItHasText) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "the person deletes the empty file" : "the writer fills it");
        test::TempDir dir;
        const fs::path file = dir / "quorlane" / "config.json";
        FileConfigurationStore store(file);
        ASSERT_TRUE(store.save(Configuration::defaultValue()));
        store.load();
        // Empties the file and keeps the descriptor open, as a shell redirection does. If the
        // store renamed a new file over the path now, the writer would go on filling an inode
        // without a name and its text would vanish; the inode check below guards against that.
        const int writer = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(writer, 0);
        const ino_t inode = inodeOf(file);
        Configuration tray = Configuration::defaultValue();
        tray.resizeEnabled = false;
        // Seconds pass: the file was emptied long ago as far as its time says.
        const timespec longAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), longAgo, 0);
        // The file's time already lies ten seconds back, so neither repeated tries nor the age of
        // the empty file may lead the store to write. The change is refused as busy and stays
        // held.
        for (int retry = 0; retry < 3; ++retry) {
            auto held = store.save(tray);
            ASSERT_FALSE(held);
            EXPECT_EQ(held.error().kind, ConfigurationStoreError::Kind::busy);
            EXPECT_NE(held.error().describe().find("is empty"), std::string::npos) << held.error().describe();
        }
        EXPECT_TRUE(store.holdsChange());
        EXPECT_EQ(inodeOf(file), inode);
        EXPECT_EQ(readFile(file), "");
        if (deleted) {
            ::close(writer);
            // With the empty file gone there is no writer's text to wait for, so the same save now
            // makes a new file.
            fs::remove(file);
            ASSERT_TRUE(store.save(tray));
            EXPECT_EQ(store.load(), tray);
            continue;
        }
        ASSERT_EQ(::write(writer, personsText.data(), personsText.size()), static_cast<ssize_t>(personsText.size()));
        ::close(writer);
        auto saved = store.save(tray);
        ASSERT_TRUE(saved) << saved.error().describe();
        const std::string after = readFile(file);
        EXPECT_TRUE(after.starts_with("{\n  \"_mine\": \"written by hand\",\n")) << after;
        EXPECT_NE(after.find("\"resizeEnabled\": false"), std::string::npos) << after;
        // The tray's configuration came from the defaults with resizeEnabled changed. Just that
        // difference goes into the file; the other values are taken from the writer's text.
        EXPECT_FALSE(saved->moveEnabled);  // the writer's own value
        EXPECT_FALSE(store.holdsChange());
    }
}

// A change the file could not take is kept in the program's state folder while it is held, and
// saved at the next launch, into the text as the person has it then.
TEST(SettingsFileLayouts, AChangeHeldAtQuitIsSavedAtTheNextLaunch) {
    for (const bool fixedBeforeLaunch : {true, false}) {
        SCOPED_TRACE(fixedBeforeLaunch ? "corrected between runs" : "corrected after the next launch");
        test::TempDir dir;
        const fs::path folder = dir / "quorlane";
        const fs::path file = folder / "config.json";
        const fs::path state = dir / "state";
        // A throwaway store works out the record's path, so the test can look for the record
        // itself.
        const fs::path record = FileConfigurationStore(file, std::vector{state}).heldRecordPath(state);
        fs::create_directories(folder);
        // The comma after the last value makes this invalid JSON, so the store cannot place a
        // change in it and must leave the bytes alone.
        const std::string broken = "{\n  \"_mine\": \"written by hand\",\n  \"moveEnabled\": false,\n}\n";
        writeFile(file, broken);
        Configuration tray = Configuration::defaultValue();
        tray.resizeEnabled = false;
        {
            FileConfigurationStore first(file, std::vector{state});
            first.load();
            auto held = first.save(tray);
            ASSERT_FALSE(held);
            EXPECT_EQ(held.error().kind, ConfigurationStoreError::Kind::unreadable);
            // On disk from the moment it is held: an end without a quit loses nothing.
            EXPECT_TRUE(fs::exists(record));
            // The return value does not tell whether a record was kept: it is empty here, where
            // the record stays, and also in the read-only test below, where none is written. Hence
            // the separate look at the disk.
            EXPECT_EQ(first.keepHeldChange(std::nullopt), std::nullopt);  // quit
            EXPECT_TRUE(fs::exists(record));
            EXPECT_FALSE(fs::exists(folder / "config.json.unsaved"));
            // The record holds the person's settings, so the permission bits must be exactly 0600.
            // The mask drops everything but the nine read, write and execute bits.
            EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_EQ(readFile(file), broken);
        const std::string correct = "{\n  \"_mine\": \"written by hand\",\n  \"moveEnabled\": false\n}\n";
        if (fixedBeforeLaunch) writeFile(file, correct);

        FileConfigurationStore next(file, std::vector{state});
        const Configuration loaded = next.load();
        // The held change counts in the running program at once, whether or not the file could
        // take it.
        EXPECT_FALSE(loaded.resizeEnabled);
        ASSERT_TRUE(next.loadProblem());
        if (fixedBeforeLaunch) {
            EXPECT_NE(next.loadProblem()->find("is now saved"), std::string::npos) << *next.loadProblem();
            EXPECT_FALSE(loaded.moveEnabled);
            EXPECT_FALSE(next.holdsChange());
            EXPECT_FALSE(fs::exists(record));
        } else {
            EXPECT_NE(next.loadProblem()->find("still cannot take"), std::string::npos) << *next.loadProblem();
            EXPECT_EQ(readFile(file), broken);
            EXPECT_TRUE(next.holdsChange());
            writeFile(file, correct);
            // Stands for the program noticing the correction while it runs. This one call reads
            // the new text, puts the held change into it, saves the file and removes the record.
            auto outside = next.readOutsideChange();
            ASSERT_TRUE(outside && outside->edit);
            EXPECT_FALSE(outside->edit->configuration.resizeEnabled);
            EXPECT_FALSE(fs::exists(record));
        }
        const std::string after = readFile(file);
        // The expected start ends at false without a line break, because a key added after it puts
        // a comma there.
        EXPECT_TRUE(after.starts_with("{\n  \"_mine\": \"written by hand\",\n  \"moveEnabled\": false")) << after;
        EXPECT_NE(after.find("\"resizeEnabled\": false"), std::string::npos) << after;
    }
}

// config.json linked to a file root keeps read-only (a system-managed store): said as it is, in
// one true sentence. A change made in Quorlane holds until it quits and is not kept for the next
// launch, which would say the opposite at every start.
TEST(SettingsFileLayouts, ALinkToARootOwnedReadOnlyFileIsSaidAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the linked file";
    constexpr uid_t person = 4321;
    test::TempDir dir;
    // The child gives up root below and must still be able to enter this folder and create its
    // state folder in it.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path folder = dir / "quorlane";
    fs::create_directories(folder);
    ::chown(folder.c_str(), person, person);
    const fs::path store = dir / "store.json";
    writeFile(store, personsText);
    ::chmod(store.c_str(), 0444);
    fs::create_symlink(store, folder / "config.json");
    ::lchown((folder / "config.json").c_str(), person, person);
    // Root may write a file whatever its mode, so the store has to run as an ordinary user.
    // Dropping root cannot be undone, which is why a child does it. A failed expectation in the
    // child would not reach the parent's results, so it reports by exit code, 2 to 6 by the step
    // that failed, and leaves through _exit to skip the parent's cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, changing the group is not
        // permitted.
        if (::setgid(person) != 0 || ::setuid(person) != 0) ::_exit(2);
        const std::vector<fs::path> state{dir / "state"};
        FileConfigurationStore theirs(folder / "config.json", state);
        Configuration tray = theirs.load();
        tray.resizeEnabled = false;
        auto saved = theirs.save(tray);
        if (saved || saved.error().kind != ConfigurationStoreError::Kind::linkedReadOnly) ::_exit(3);
        const std::string said = saved.error().describe() + " " + saved.error().advice();
        const bool truthful = said.find("cannot be written") != std::string::npos &&
                              said.find("root") != std::string::npos && said.find(store.string()) != std::string::npos &&
                              said.find("chown") == std::string::npos && said.find("hold until it quits") != std::string::npos;
        if (!truthful) ::_exit(4);
        // Neither a result from the quit nor a record in the state folder may exist, or the next
        // start would bring the refused change up again.
        if (theirs.keepHeldChange(std::nullopt) || fs::exists(theirs.heldRecordPath(state[0]))) ::_exit(5);
        FileConfigurationStore next(folder / "config.json", state);
        next.load();
        ::_exit(next.loadProblem() || next.holdsChange() ? 6 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The number printed is the raw wait status, with the exit code in its second byte: a child
    // that left with 4 shows as 1024.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(store), personsText);
}

}  // namespace settings_SettingsFileLayoutTests
}  // namespace quorlane
