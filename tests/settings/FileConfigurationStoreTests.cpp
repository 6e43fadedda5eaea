/*
 * Exercises the configuration store against real files in a throwaway folder, with the test acting
 * as the person who edits the file by hand. Most tests write text or set up an odd file type, call
 * load, save or readOutsideChange, then check the returned settings, the bytes and modes on disk,
 * the folder's listing and the captured log. The store remembers the text and settings it last
 * read or wrote, so the order of calls matters: a later save is merged against that memory, which
 * is how hand edits survive. Umask, signal handlers and file-size limits belong to the whole
 * process and are shared with other tests.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_FileConfigurationStoreTests {

namespace fs = std::filesystem;

// Compared with the logged message as a whole, so a change of wording in the store has to be made
// here too.
const std::string outOfRange = "config.json had out-of-range values; clamping to sane bounds";

// Uses lstat, so a symlink reports its own mode and not its target's. The mask drops the file type
// bits and keeps the permission, setuid, setgid and sticky bits. If the path is missing, the
// zeroed struct gives 0, which matches none of the modes expected here.
mode_t modeOf(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Directory iteration has no defined order, hence the sort. Dotfiles are listed too, so a
// temporary file left behind by a save shows up and breaks the comparison with just config.json.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A value with changes in several sections. The API key is there to be looked for: tests search
// logs and error texts for "sk-secret" to prove that it does not leak. Comparisons after a load
// use custom().validated(), since a load returns validated settings.
Configuration custom() {
    Configuration c = Configuration::defaultValue();
    c.moveEnabled = false;
    c.resizeAnchor = Anchor::nearestCorner;
    c.moveChord = Chord(Modifier::control | Modifier::shift);
    c.snap.gap = 12;
    c.minimumWindowSize = {200, 150};
    c.speechToText.api = {"https://api.example.com/v1", "sk-secret-key-0123", "whisper-1"};
    return c;
}

// The members are built in declaration order and each path depends on the one before it, so dir
// has to stay first and store after file. Building a Fixture does not create the folder, which the
// test of a missing file relies on.
struct Fixture {
    test::TempDir dir;
    fs::path folder = dir / "quorlane";
    fs::path file = folder / "config.json";
    FileConfigurationStore store{file};

    // Goes around the store, as an editor would, so the store sees the result as an outside
    // change. The literal path has to name the same place as file.
    void write(const std::string& contents) const {
        fs::create_directories(folder);
        dir.write("quorlane/config.json", contents);
    }
    // TempDir reads by a path relative to itself, so the absolute path is turned into one, for
    // example quorlane/config.json.
    std::string read(const fs::path& path) const { return dir.read(fs::relative(path, dir.path()).string()); }
};

TEST(FileConfigurationStore, DefaultLocationFollowsXdg) {
    using Env = std::map<std::string, std::string>;
    // The environment is passed in as a lookup function, so the cases run without changing the
    // variables of the test process. A name not in the map counts as unset, which differs from set
    // but empty.
    auto at = [](Env env) {
        return FileConfigurationStore::defaultFileURL([env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
    };
    // An absolute XDG_CONFIG_HOME wins over HOME. A relative or empty one is ignored, as the XDG
    // rules ask, and the path falls back to .config under HOME.
    EXPECT_EQ(at({{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}), "/x/conf/quorlane/config.json");
    EXPECT_EQ(at({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}), "/home/u/.config/quorlane/config.json");
    EXPECT_EQ(at({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}), "/home/u/.config/quorlane/config.json");
    // Without HOME the account's home folder is used.
    const auto fallback = at({});
    // The account's home differs between machines, so just the shape of the path is checked:
    // absolute and ending in .config, one folder, config.json.
    EXPECT_TRUE(fallback.is_absolute()) << fallback;
    EXPECT_EQ(fallback.filename(), "config.json");
    EXPECT_EQ(fallback.parent_path().parent_path().filename(), ".config");
    EXPECT_EQ(FileConfigurationStore().fileURL(), FileConfigurationStore::defaultFileURL());
}

TEST(FileConfigurationStore, LoadingWithoutAFileGivesDefaultsAndCreatesNothing) {
    Fixture f;
    test::LogCapture capture;
    EXPECT_EQ(f.store.load(), Configuration::defaultValue());
    // Loading must leave no trace: the folder is made by a save, not by a read.
    EXPECT_FALSE(fs::exists(f.folder));
    // A path component that is a file reads as missing too.
    f.dir.write("plain", "x");
    // Here the system reports "not a directory" instead of "no such file". Both have to count as a
    // first run, with defaults and without a log line.
    EXPECT_EQ(FileConfigurationStore(f.dir / "plain" / "config.json").load(), Configuration::defaultValue());
    EXPECT_TRUE(capture.all().empty());
}

TEST(FileConfigurationStore, SavesPrivatelyPrettyAndSortedAndLoadsBack) {
    Fixture f;
    ::umask(022);
    ASSERT_TRUE(f.store.save(custom()));
    // Under umask 022 plain creation would give 0755 and 0644 at most, so 0700 and 0600 show that
    // the store narrows the modes itself. The file can hold an API key.
    EXPECT_EQ(modeOf(f.folder), 0700u);
    EXPECT_EQ(modeOf(f.file), 0600u);
    EXPECT_EQ(namesIn(f.folder), std::vector<std::string>{"config.json"});
    const auto text = f.read(f.file);
    // Two spaces of indent and "agent" as the first key pin down the pretty, sorted layout of a
    // new file.
    EXPECT_TRUE(text.starts_with("{\n  \"agent\": {")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_EQ(f.store.load(), custom().validated());

    // The person's own mode for the file is kept.
    ::chmod(f.file.c_str(), 0644);
    ASSERT_TRUE(f.store.save(Configuration::defaultValue()));
    EXPECT_EQ(modeOf(f.file), 0644u);
    EXPECT_EQ(f.store.load(), Configuration::defaultValue());
}

// A load repairs values in memory and leaves the file as it is. The size 10 by 10 comes back as 40
// by 40, and because the text stays, the second load clamps and logs again, giving two equal
// messages.
TEST(FileConfigurationStore, OutOfRangeValuesAreClampedAndLoggedOnEveryLoadWithoutRewriting) {
    Fixture f;
    const std::string text = R"({"minimumWindowSize": [10, 10], "userWantsEnabled": false})";
    f.write(text);
    test::LogCapture capture;
    auto loaded = f.store.load();
    EXPECT_EQ(loaded.minimumWindowSize, (Size{40, 40}));
    // The file says false, yet the loaded value is true: this key is not taken from the file, and
    // no message mentions it.
    EXPECT_TRUE(loaded.userWantsEnabled);
    f.store.load();
    EXPECT_EQ(capture.messages("app"), (std::vector<std::string>{outOfRange, outOfRange}));
    EXPECT_EQ(f.read(f.file), text);

    // With both of these keys false the result still equals the defaults. A second capture keeps
    // the two earlier messages out of the check for silence.
    f.write(R"({"userWantsEnabled": false, "aiEnabled": false})");
    test::LogCapture quiet;
    EXPECT_EQ(f.store.load(), Configuration::defaultValue());
    EXPECT_TRUE(quiet.all().empty());
}

// Text that cannot be taken in is never written over: the load runs on defaults and says where
// the text cannot be read; a save holds its change and says so; once the file reads, the held
// change goes into it with the person's edit.
TEST(FileConfigurationStore, TextThatCannotBeReadIsNeverWrittenOverAndTheChangeIsHeld) {
    struct Case {
        std::string text;
        std::string said;  // in the load's notice and the save's error
    };
    const Case cases[] = {
        {R"({"moveEnabled": false, "snap": {"gap": 4},})", "line 1, column 42: a trailing comma"},
        {"{\n  // mine\n  \"moveEnabled\": false\n}\n", "line 2, column 3: a comment"},
        {R"({"moveEnabled": false, "snap": {"gap")", "the text ends too early"},
        {"not json", "line 1, column"},
        {"[1, 2]", "does not hold a JSON object"},
        {"\xff\xfe{", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f;
        f.write(c.text);
        test::LogCapture capture;
        // Nothing is salvaged from text that does not parse: "moveEnabled": false in the first
        // cases has no effect, and the whole configuration is the default one.
        EXPECT_EQ(f.store.load(), Configuration::defaultValue());
        ASSERT_TRUE(f.store.loadProblem());
        EXPECT_NE(f.store.loadProblem()->find(f.file.string()), std::string::npos) << *f.store.loadProblem();
        EXPECT_NE(f.store.loadProblem()->find(c.said), std::string::npos) << *f.store.loadProblem();

        auto saved = f.store.save(custom());
        // The save reports failure, but the store keeps the wanted change in memory. The bytes on
        // disk and the folder listing prove that neither the file nor a temporary was touched.
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::unreadable);
        EXPECT_NE(saved.error().describe().find(c.said), std::string::npos) << saved.error().describe();
        EXPECT_NE(saved.error().describe().find(f.file.string()), std::string::npos);
        EXPECT_EQ(f.read(f.file), c.text);
        EXPECT_EQ(namesIn(f.folder), std::vector<std::string>{"config.json"});
        EXPECT_FALSE(f.store.readOutsideChange());  // what the load read and said: nothing new

        // The person corrects the file: their edit and the held change are both in it.
        f.write(R"({"_comment": "mine", "resizeEnabled": false})");
        // The file parses again, so this call merges three things: the defaults the load ran on,
        // the person's resizeEnabled, and the held changes from custom(). It also writes the
        // merged result, which is why the file is read again below without a save in between.
        auto outside = f.store.readOutsideChange();
        ASSERT_TRUE(outside && outside->edit);
        EXPECT_FALSE(outside->edit->configuration.resizeEnabled);
        EXPECT_FALSE(outside->edit->configuration.moveEnabled);
        EXPECT_EQ(outside->edit->configuration.snap.gap, custom().snap.gap);
        const auto text = f.read(f.file);
        // The unknown key stays first and the text stays on one line, so the held change was put
        // into the person's text instead of the file being written afresh.
        EXPECT_TRUE(text.starts_with("{\"_comment\": \"mine\", ")) << text;  // on one line, as they write it
        EXPECT_NE(text.find("\"resizeEnabled\": false"), std::string::npos) << text;
        EXPECT_EQ(f.store.load(), outside->edit->configuration);
        EXPECT_TRUE(f.store.save(outside->edit->configuration));
        // Saving what the file already says leaves it byte for byte the same.
        EXPECT_EQ(f.read(f.file), text);
        EXPECT_EQ(capture.all().find("sk-secret"), std::string::npos);
    }
}

// An editor that truncates the file and then writes it: a save that lands between the two waits
// for the text and keeps it; one that finds the file empty and held open for writing holds its
// change until the writer is done.
TEST(FileConfigurationStore, AFileJustEmptiedIsWaitedForNeverReplaced) {
    Fixture f;
    // Save and load give the store a known state to compare with. The tray value then differs from
    // it in resizeEnabled alone, so that is the one change the racing save carries.
    ASSERT_TRUE(f.store.save(custom()));
    f.store.load();
    f.write("");
    Configuration tray = custom();
    tray.resizeEnabled = false;
    std::atomic<bool> started{false};
    // Starts out as an error, so the assertion after the join fails unless the thread stored a
    // real result.
    std::expected<Configuration, ConfigurationStoreError> saved = std::unexpected(ConfigurationStoreError{});
    std::jthread save([&] {
        // Set just before the save, so the text may arrive before the save looks at the file or
        // while it waits. Both orders have to give the same result.
        started = true;
        saved = f.store.save(tray);
    });
    while (!started) std::this_thread::yield();
    f.write(R"({"_comment": "mine", "snap": {"gap": 30}})");
    // The join has to come before saved is read, as the other thread writes it without a lock.
    save.join();
    ASSERT_TRUE(saved) << saved.error().describe();
    // The tray still carries a gap of 12, but that equals what the store knew, so it is no change
    // and the person's 30 stands. The tray's resizeEnabled did change and is kept.
    EXPECT_EQ(saved->snap.gap, 30);
    EXPECT_FALSE(saved->resizeEnabled);
    EXPECT_NE(f.read(f.file).find("_comment"), std::string::npos);

    // Opening with O_TRUNC empties the file at once, and the open descriptor is what tells the
    // store that a writer is still at work. It has to stay open until the checks for busy are
    // done.
    const int writer = ::open(f.file.c_str(), O_WRONLY | O_TRUNC);  // `cmd > config.json`
    ASSERT_GE(writer, 0);
    auto held = f.store.save(custom());
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, ConfigurationStoreError::Kind::busy);
    EXPECT_EQ(f.read(f.file), "");
    EXPECT_FALSE(f.store.readOutsideChange());  // still being written: nothing to take in or say
    ::close(writer);  // closed empty: the settings in force go back, the person's text with them
    auto back = f.store.save(custom());
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_NE(f.read(f.file).find("_comment"), std::string::npos) << f.read(f.file);
    // The last save ended with a gap of 30 and custom() asks for 12, so this time the gap is a
    // change of the save itself and wins.
    EXPECT_EQ(back->snap.gap, custom().snap.gap);
}

// What the person wrote and the program does not understand stays where it is.
TEST(FileConfigurationStore, AnUndecodableSectionKeepsTheRestAndItsText) {
    Fixture f;
    const std::string text = R"({"moveEnabled": false, "speechToText": {"enabled": true, "hyperMode": "yes"}})";
    f.write(text);
    test::LogCapture capture;
    auto loaded = f.store.load();
    EXPECT_FALSE(loaded.moveEnabled);
    // "yes" is not a boolean, so hyperMode alone falls back to its default. The sibling key is
    // still taken from the file.
    EXPECT_TRUE(loaded.speechToText.enabled);  // the rest of the section stands
    EXPECT_EQ(loaded.speechToText.hyperMode, SpeechToTextConfiguration::defaultValue().hyperMode);
    ASSERT_EQ(capture.messages("app").size(), 1u);
    EXPECT_NE(capture.messages("app")[0].find("speechToText"), std::string::npos);
    ASSERT_TRUE(f.store.loadProblem());
    // The problem gives the full key path, so the person can find the value to correct.
    EXPECT_NE(f.store.loadProblem()->find("speechToText.hyperMode"), std::string::npos);

    // The loaded value holds the default for hyperMode. Since that does not change between load
    // and save, the save leaves "yes" alone and writes just moveEnabled.
    loaded.moveEnabled = true;
    ASSERT_TRUE(f.store.save(loaded));
    // Only the program's value changes, in the person's layout.
    EXPECT_EQ(f.read(f.file), R"({"moveEnabled": true, "speechToText": {"enabled": true, "hyperMode": "yes"}})");
    EXPECT_EQ(namesIn(f.folder), std::vector<std::string>{"config.json"});
}

TEST(FileConfigurationStore, HandEditsCostOnlyWhatFailedAndAreKeptAndReported) {
    // A prompt that decodes by itself. It goes in front of a broken one, so the reported index is
    // 1, counted from 0.
    const std::string prompt =
        R"({"id": "p1", "name": "Mine", "text": "Describe it", "kind": "describe", "builtin": false, "notes": "",
            "suitedModels": []})";
    // The paths have to appear in the first log message, and check then compares what was kept and
    // what fell back.
    struct Case {
        std::string text;
        std::vector<std::string> paths;  // what the log names as fallen back
        std::function<void(const Configuration&)> check;
    };
    const auto& d = Configuration::defaultValue();
    // How far a failure reaches depends on the section. A wrong type such as "2048" in quotes
    // costs a single key, and so does a missing api.model, while the base URL beside it stays.
    const Case cases[] = {
        {R"({"moveEnabled": false, "speechToText": {"language": "de",
             "transcriptProcessing": {"enabled": true, "maxTokens": "2048"}}})",
         {"speechToText.transcriptProcessing.maxTokens"},
         [&](const Configuration& c) {
             EXPECT_FALSE(c.moveEnabled);
             EXPECT_EQ(c.speechToText.language, "de");
             EXPECT_TRUE(c.speechToText.transcriptProcessing.enabled);
             EXPECT_EQ(c.speechToText.transcriptProcessing.maxTokens, d.speechToText.transcriptProcessing.maxTokens);
         }},
        {R"({"speechToText": {"hyperMode": true,
             "api": {"baseURL": "https://api.example.com/v1", "apiKey": "sk-secret-key-0123"}}})",
         {"speechToText.api.model"},
         [&](const Configuration& c) {
             EXPECT_TRUE(c.speechToText.hyperMode);
             EXPECT_EQ(c.speechToText.api.baseURL, "https://api.example.com/v1");
             EXPECT_EQ(c.speechToText.api.model, d.speechToText.api.model);
         }},
        {R"({"windowSearch": {"maxResults": 7, "userPrompts": [)" + prompt + R"(, {"id": "p2"}]}})",
         {"windowSearch.userPrompts[1].name"},
         [&](const Configuration& c) {
             EXPECT_EQ(c.windowSearch.maxResults, 7);
             // Lists are taken whole or not at all: the second prompt lacks a name, so the good
             // first one is not used either, while maxResults beside the list is.
             EXPECT_EQ(c.windowSearch.userPrompts, d.windowSearch.userPrompts);
         }},
        {R"({"speechToText": {"hyperMode": true, "commands": {"enabled": "yes"}, "vad": {"silenceTimeout": "long"},
             "bluetoothAudioDelay": {"meteredRMSFloor": "low"}}})",
         {"speechToText.bluetoothAudioDelay.meteredRMSFloor", "speechToText.vad.silenceTimeout",
          "speechToText.commands.enabled"},
         [&](const Configuration& c) {
             EXPECT_TRUE(c.speechToText.hyperMode);
             EXPECT_EQ(c.speechToText.commands, d.speechToText.commands);
         }},
        {R"({"agent": {"enabled": true, "policy": {"maxStepsPerGoal": 5}, "vlmPlanner": {"maxTokens": "many"}}})",
         {"agent.policy.mode", "agent.vlmPlanner.maxTokens"},
         [&](const Configuration& c) {
             EXPECT_TRUE(c.agent.enabled);
             // The policy is also a unit. Without "mode" the expected result is the default
             // policy, with nothing built around the 5 from the file, though agent.enabled next to
             // it still counts.
             EXPECT_EQ(c.agent.policy, d.agent.policy.validated());
         }},
        // One byte that is not UTF-8 costs nothing but that byte.
        {"{\"moveEnabled\": false, \"speechToText\": {\"language\": \"de\xff\"}}",
         {"speechToText.language"},
         [&](const Configuration& c) {
             EXPECT_FALSE(c.moveEnabled);
             // The language falls back as a whole; it is not shortened to "de".
             EXPECT_EQ(c.speechToText.language, d.speechToText.language);
         }},
        // A number no double holds costs only its own key, even under a key that is strict.
        {R"({"snap": {"enabled": false, "gap": 1e999}, "speechToText": {"minimumKeyTime": -2e400, "hyperMode": true}})",
         {"snap.gap", "speechToText.minimumKeyTime"},
         [&](const Configuration& c) {
             EXPECT_FALSE(c.snap.enabled);
             EXPECT_EQ(c.snap.gap, d.snap.gap);
             EXPECT_TRUE(c.speechToText.hyperMode);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f;
        f.write(c.text);
        test::LogCapture capture;
        const Configuration loaded = f.store.load();
        c.check(loaded);

        const auto messages = capture.messages("app");
        // Has to stop the test here if nothing was logged, because the next line reads the first
        // message.
        ASSERT_FALSE(messages.empty());
        for (const auto& path : c.paths) EXPECT_NE(messages[0].find(path), std::string::npos) << path;
        // Paths only: no value of the file reaches the log.
        for (const char* value : {"sk-secret", "2048", "long", "many", "\xff", "1e999"})
            EXPECT_EQ(capture.all().find(value), std::string::npos) << value;

        // A save of what was loaded keeps the file as the person wrote it.
        ASSERT_TRUE(f.store.save(loaded));
        // The loaded settings hold defaults where the file has unusable values. The save sees no
        // change against what it loaded, so the broken values stay for the person to correct.
        EXPECT_EQ(f.read(f.file), c.text);
        EXPECT_EQ(f.store.load(), loaded);
    }
}

TEST(FileConfigurationStore, AWiderFolderIsTightened) {
    Fixture f;
    f.write("{}");
    ::chmod(f.folder.c_str(), 0755);
    // The file is valid, so the narrower mode comes from the load itself. Group access alone, 0750
    // below, is also removed, this time by a save.
    f.store.load();
    EXPECT_EQ(modeOf(f.folder), 0700u);
    ::chmod(f.folder.c_str(), 0750);
    ASSERT_TRUE(f.store.save(custom()));
    EXPECT_EQ(modeOf(f.folder), 0700u);
}

TEST(FileConfigurationStore, AFolderInPlaceOfTheFileIsNeverReplaced) {
    Fixture f;
    // Makes config.json itself a folder and puts something in it, so a removal or replacement
    // would show as a loss of "inside".
    fs::create_directories(f.file / "inside");
    test::LogCapture capture;
    EXPECT_EQ(f.store.load(), Configuration::defaultValue());
    ASSERT_EQ(capture.messages("app").size(), 1u);
    EXPECT_NE(capture.messages("app")[0].find("could not be read"), std::string::npos);
    auto saved = f.store.save(custom());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::notRegularFile);
    EXPECT_TRUE(fs::is_directory(f.file / "inside"));
    EXPECT_EQ(namesIn(f.folder), std::vector<std::string>{"config.json"});
}

// What is not a regular file, at config.json or behind its link, is never read blocking, moved,
// replaced or written through: the load runs on defaults and says so with the path, saves fail.
TEST(FileConfigurationStore, ANamedPipeOrADeviceIsLeftAloneWhereverItIs) {
    struct Case {
        const char* name;
        std::function<fs::path(const Fixture&)> make;  // the thing config.json is or points at
        bool linked;
    };
    const std::vector<Case> cases{
        {"a named pipe at config.json", [](const Fixture& f) {
             // Opening a pipe for reading normally blocks until someone opens it for writing. No
             // one does here, so a plain blocking open in the store would hang the test.
             EXPECT_EQ(::mkfifo(f.file.c_str(), 0644), 0);
             return f.file;
         }, false},
        {"a link to another program's named pipe", [](const Fixture& f) {
             fs::create_directories(f.dir / "other");
             const auto pipe = f.dir / "other" / "pipe";
             EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
             return pipe;
         }, true},
        {"a link to a device", [](const Fixture& f) {
             // Root may make a device of its own, so that nothing in /dev is at stake here.
             const auto device = f.dir / "null";
             // 1, 3 is the number of the null device on Linux. Making a node can be refused even
             // to root, for example in a container, and then the shared /dev/null is used.
             if (::geteuid() == 0 && ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return device;
             return fs::path("/dev/null");
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        fs::create_directories(f.folder);
        const fs::path target = c.make(f);
        if (c.linked) fs::create_symlink(target, f.file);
        // Taken without following links and before the store runs, so the later comparison shows
        // whether the target was replaced by a regular file.
        const auto before = fs::symlink_status(target).type();

        test::LogCapture capture;
        EXPECT_EQ(f.store.load(), Configuration::defaultValue());
        ASSERT_TRUE(f.store.loadProblem());
        // The message names the target, not the link, since that is where the person finds the
        // thing in the way.
        EXPECT_NE(f.store.loadProblem()->find(target.string()), std::string::npos) << *f.store.loadProblem();
        auto saved = f.store.save(custom());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::notRegularFile);
        EXPECT_NE(saved.error().describe().find(target.string()), std::string::npos) << saved.error().describe();
        EXPECT_EQ(fs::symlink_status(target).type(), before);
        EXPECT_EQ(fs::is_symlink(f.file), c.linked);
        EXPECT_EQ(namesIn(f.folder), std::vector<std::string>{"config.json"});
        if (c.linked) {
            EXPECT_EQ(fs::read_symlink(f.file), target);
        }
    }
}

// Sets both times to a fixed moment in 2020, far older than a running save. With
// AT_SYMLINK_NOFOLLOW a link gets the old time itself and its target is left alone.
void makeOld(const fs::path& path) {
    const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Only the saver's own names, only regular files of this user, only older than a running save.
TEST(FileConfigurationStore, TemporaryFilesOfInterruptedSavesAreSweptAndNothingElse) {
    Fixture f;
    ASSERT_TRUE(f.store.save(custom()));
    // The shape the sweep accepts: a dot, the file's name, a dot, a version 4 UUID in lower case,
    // then .tmp.
    const std::string ours = ".config.json.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6b.tmp";
    // Most of the names marked false miss that shape by one detail: upper case, a 1 as version
    // digit, a trailing tilde, a last group of 11 digits, no leading dot or another file's name.
    const std::vector<std::pair<std::string, bool>> names{
        {ours, true},
        {".config.json.tmp-backup2024", false},
        {".config.json.tmp-0123456789", false},  // an older scheme's name, as a person may choose too
        {".config.json.0F8E3C1A-5B2D-4E6F-9A7B-1C2D3E4F5A6B.tmp", false},
        {".config.json.0f8e3c1a-5b2d-1e6f-9a7b-1c2d3e4f5a6b.tmp", false},  // not version 4
        {".config.json.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6b.tmp~", false},
        {".config.json.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6.tmp", false},
        {"config.json.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6b.tmp", false},
        {".preferences.json.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6b.tmp", false},
        {"notes.txt", false},
    };
    for (const auto& [name, swept] : names) {
        f.dir.write("quorlane/" + name, "x");
        // Each file is made old, so a survivor was spared for its name and not for its age.
        makeOld(f.folder / name);
    }
    // The reverse case: the name fits but the file is new, so it may belong to a save in another
    // process.
    const std::string young = ".config.json.aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.tmp";
    f.dir.write("quorlane/" + young, "a save running now");
    // Name and age both fit, but it is a symlink and not a regular file, so the link and what it
    // points to have to stay.
    const std::string link = ".config.json.11111111-2222-4333-a444-555555555555.tmp";
    f.dir.write("elsewhere", "x");
    fs::create_symlink(f.dir / "elsewhere", f.folder / link);
    makeOld(f.folder / link);

    f.store.sweepStaleTemporaries();
    for (const auto& [name, swept] : names) EXPECT_EQ(fs::exists(f.folder / name), !swept) << name;
    EXPECT_TRUE(fs::exists(f.folder / young));
    EXPECT_TRUE(fs::is_symlink(f.folder / link));
    EXPECT_EQ(f.dir.read("elsewhere"), "x");
    EXPECT_EQ(f.store.load(), custom().validated());
    // The function that makes names and the one that recognises them have to agree, or leftovers
    // would never be swept.
    EXPECT_TRUE(isAtomicTemporaryName(atomicTemporaryName("config.json"), "config.json"));
}

// A change of the file the store has not read yet is taken in by the next save, with the saved
// value's own changes on top; the store's own writes never count as such a change.
TEST(FileConfigurationStore, ASaveTakesInAnEditItHasNotReadWithItsOwnChangesOnTop) {
    Fixture f;
    ASSERT_TRUE(f.store.save(custom()));
    // The common starting point for both sides below. The hand edit and the tray change are each
    // made from this value, and neither knows of the other.
    Configuration running = f.store.load();
    EXPECT_FALSE(f.store.readOutsideChange());

    Configuration byHand = running;
    byHand.resizeEnabled = false;
    byHand.snap.enabled = false;
    byHand.snap.gap = 30;
    auto json = byHand.toJson();
    json.erase("minimumWindowSize");  // removed by hand: back to its default
    f.write(dumpJson(json, 2));

    // Built from the earlier load, so it carries stale values for what was edited by hand. The
    // merge tells them apart by comparing with the last known state: resizeEnabled is unchanged
    // here, so the hand edit stands, while gap went 12, 30 by hand, 8 here, and ends at 8.
    Configuration tray = running;
    tray.moveEnabled = true;
    tray.snap.gap = 8;  // the newest change wins where both touched a value
    auto saved = f.store.save(tray);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->resizeEnabled);
    EXPECT_FALSE(saved->snap.enabled);
    EXPECT_EQ(saved->snap.gap, 8);
    EXPECT_TRUE(saved->moveEnabled);
    // The tray still holds 200 by 150, but that is the old value and no change, so removing the
    // key by hand takes effect.
    EXPECT_EQ(saved->minimumWindowSize, Configuration::defaultValue().minimumWindowSize);
    EXPECT_EQ(saved->moveChord, custom().moveChord);
    EXPECT_EQ(f.store.load(), *saved);

    // Read once (as the file watch does), an edit is not taken in a second time.
    byHand.resizeEnabled = true;
    f.write(dumpJson(byHand.toJson(), 2));
    auto outside = f.store.readOutsideChange();
    ASSERT_TRUE(outside && outside->edit);
    EXPECT_TRUE(outside->edit->configuration.resizeEnabled);
    // The first call made the edit the new known state, so the same text is not reported twice.
    // Saving it back does not count as an outside change either.
    EXPECT_FALSE(f.store.readOutsideChange());
    ASSERT_TRUE(f.store.save(outside->edit->configuration));
    EXPECT_FALSE(f.store.readOutsideChange());
}

TEST(FileConfigurationStore, AFailedWriteNamesThePathAndWhatToDo) {
    Fixture f;
    ASSERT_TRUE(f.store.save(custom()));
    const auto before = f.read(f.file);
    // Stands in for the disk: it fails with "no space left" and writes nothing, so the error text
    // can be checked without filling a disk.
    f.store.setWriterForTesting([](const fs::path& path, std::string_view) -> std::expected<void, ConfigurationStoreError> {
        return std::unexpected(ConfigurationStoreError{ConfigurationStoreError::Kind::write, "write", ENOSPC, path.string()});
    });
    auto saved = f.store.save(Configuration::defaultValue());
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().describe().find(f.file.string()), std::string::npos);
    EXPECT_NE(saved.error().advice().find("Free some space on the disk that holds " + f.folder.string()),
              std::string::npos);
    EXPECT_EQ(f.read(f.file), before);
    // A find result of 0 means the advice begins with this text. Operation and error number
    // together choose the wording: EROFS on "create" speaks of the folder, while on "open" it
    // speaks of the disk that holds the file.
    EXPECT_EQ((ConfigurationStoreError{ConfigurationStoreError::Kind::write, "create", EROFS, f.file.string()}.advice()
                   .find("Make " + f.folder.string() + " writable")),
              0u);
    // A file that exists is written in place where its folder takes no new file: what refused
    // then is the file, or the disk it is on.
    EXPECT_EQ((ConfigurationStoreError{ConfigurationStoreError::Kind::write, "open", EACCES, f.file.string()}.advice()
                   .find("Make " + f.file.string() + " writable")),
              0u);
    EXPECT_EQ((ConfigurationStoreError{ConfigurationStoreError::Kind::write, "open", EROFS, f.file.string()}.advice()
                   .find("The disk that holds " + f.file.string() + " is mounted read-only")),
              0u);
}

TEST(FileConfigurationStore, AFailedWriteLeavesTheOldFileWhole) {
    Fixture f;
    ASSERT_TRUE(f.store.save(custom()));
    const auto before = f.read(f.file);
    // Permissions do not stop root, so a file-size limit makes the write fail as a full disk would.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Just the soft limit is lowered, so the process may raise it again. With SIGXFSZ ignored, a
    // write past 64 bytes returns an error instead of ending the test run.
    rlimit tight = previous;
    tight.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    auto saved = f.store.save(Configuration::defaultValue());
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit first, then handler, and both before the assertions: a failed ASSERT returns at once
    // and would leave the limit on for later tests.
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::write);
    EXPECT_EQ(saved.error().operation, "write");
    EXPECT_EQ(f.read(f.file), before);
    EXPECT_EQ(namesIn(f.folder), std::vector<std::string>{"config.json"});
    EXPECT_EQ(saved.error().describe().find("sk-secret"), std::string::npos);
}

TEST(FileConfigurationStore, AFolderThatCannotBeMadeFailsTheSave) {
    Fixture f;
    f.dir.write("plain", "x");
    // The parent is a regular file, so making the folder fails even for root, whom permission bits
    // would not stop.
    FileConfigurationStore store(f.dir / "plain" / "quorlane" / "config.json");
    auto saved = store.save(custom());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::createFolder);
    EXPECT_EQ(f.dir.read("plain"), "x");

    if (::geteuid() != 0) {
        fs::create_directories(f.folder);
        ::chmod(f.folder.c_str(), 0500);
        auto readOnly = f.store.save(custom());
        ASSERT_FALSE(readOnly);
        // The folder exists this time, so the failure is one of writing and not of creating it.
        // The store does not give itself the missing write permission.
        EXPECT_EQ(readOnly.error().kind, ConfigurationStoreError::Kind::write);
    }
}

TEST(FileConfigurationStore, ASymlinkedFileIsReadAndWrittenThroughTheLink) {
    Fixture f;
    fs::create_directories(f.folder);
    f.dir.write("dotfiles/quorlane.json", R"({"resizeAnchor": "nearestCorner"})");
    fs::create_symlink(f.dir / "dotfiles" / "quorlane.json", f.file);
    EXPECT_EQ(f.store.load().resizeAnchor, Anchor::nearestCorner);

    const auto mode = modeOf(f.dir / "dotfiles" / "quorlane.json");
    ASSERT_TRUE(f.store.save(custom()));
    // Renaming a new file over config.json would have turned the link into a regular file and left
    // the dotfile stale. The target's mode is kept as well.
    EXPECT_TRUE(fs::is_symlink(f.file));
    EXPECT_EQ(modeOf(f.dir / "dotfiles" / "quorlane.json"), mode);
    EXPECT_EQ(f.store.load(), custom().validated());

    // Reset removes the link, never the user's file behind it.
    f.store.reset();
    // Looks at the link itself. A plain exists check would follow it and could not tell a removed
    // link from one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.file)));
    EXPECT_TRUE(fs::exists(f.dir / "dotfiles" / "quorlane.json"));
}

TEST(FileConfigurationStore, ResetTwiceSucceedsAndLoadsDefaults) {
    Fixture f;
    ASSERT_TRUE(f.store.save(custom()));
    f.store.reset();
    // Nothing is left to remove the second time, and that must not count as a failure. The folder
    // stays.
    f.store.reset();
    EXPECT_TRUE(fs::exists(f.folder));
    EXPECT_EQ(f.store.load(), Configuration::defaultValue());
}

TEST(FileConfigurationStore, ConcurrentSavesAndLoadsNeverSeeATornFile) {
    Fixture f;
    // 200 profiles with 100 letters each make this text more than 20,000 bytes long, far from the
    // size of the defaults. A half-written or mixed file would then fail to parse or equal neither
    // value.
    Configuration big = custom();
    for (int i = 0; i < 200; ++i) {
        DictationAppProfile profile;
        profile.name = "Profile " + std::to_string(i);
        profile.match.applicationName = std::string(100, 'a');
        big.speechToText.appProfiles.push_back(profile);
    }
    const Configuration a = big.validated(), b = Configuration::defaultValue();
    ASSERT_TRUE(f.store.save(a));
    test::LogCapture capture;
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        // Starts with b at 0 and ends with a at 39, so consecutive saves always differ and the
        // file keeps growing and shrinking while it is read.
        for (int i = 0; i < 40; ++i) EXPECT_TRUE(f.store.save(i % 2 ? a : b));
        done = true;
    });
    int loads = 0;
    // Asks for at least five loads, even if the writer is done before the first one.
    while (!done || loads < 5) {
        auto loaded = f.store.load();
        EXPECT_TRUE(loaded == a || loaded == b);
        ++loads;
    }
    writer.join();
    EXPECT_EQ(namesIn(f.folder), std::vector<std::string>{"config.json"});
    // A load that met a partial file would fall back to defaults, which equal b and pass the
    // comparison above. The notice it logs would give it away here.
    EXPECT_TRUE(capture.all().empty()) << capture.all();
}

}  // namespace
using namespace settings_FileConfigurationStoreTests;
}  // namespace quorlane
