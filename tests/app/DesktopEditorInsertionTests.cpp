// Dictation into the terminals and editors people use, each reading a paste its own way: GNOME
// Terminal looks at a new clipboard owner before it pastes, gvim and emacs do not paste on Ctrl+V
// (gvim reads a take's first digits as a character code after it), KWrite (Qt 5) handles the
// join's Space key and the paste in its own order, and a shell runs a typed line break. Two takes go into
// each, the second joined to the first; the text is read back from the file the application
// writes, and the person's clipboard must be whole afterwards. Skipped where the application is
// not installed (scripts/install-deps --tests installs them).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestApplication.hpp"
#include "app/insertion/TextInsertion.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "dictation/TextInserting.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_DesktopEditorInsertionTests {

using namespace std::chrono_literals;

const std::string targetProgram = QUORLANE_INSERTION_TARGET;

// The two takes: the second continues the first, so it comes with the join's space.
const std::string firstTake = "first take, café";
const std::string secondTake = " second take";
const std::string joined = "first take, café second take";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string withoutFinalNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::size_t saidTimes(const test::LogCapture& logs, const std::string& part) {
    const auto said = logs.messages("stt.inject");
    return static_cast<std::size_t>(std::ranges::count_if(said, [&](const auto& m) { return m.find(part) != std::string::npos; }));
}

bool installed(const std::string& program) {
    return e2e::run({"sh", "-c", "command -v " + program}).exitCode == 0;
}

class DesktopEditorInsertionTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        test::qtApplication();
    }

    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
        return e2e::waitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                return condition();
            },
            timeout, 5ms);
    }

    bool insert(const std::string& text, InjectStrategy strategy = InjectStrategy::pasteAndRestore) {
        auto inserter = TextInsertion::makeInserter(strategy);
        auto done = std::async(std::launch::async, [inserter, text] { return inserter->insert(text, {}); });
        pumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 20s);
        return done.get();
    }

    std::string dumpClipboard() {
        auto dump = std::async(std::launch::async, [] { return e2e::run({targetProgram, "dump"}); });
        pumpUntil([&] { return dump.wait_for(0s) == std::future_status::ready; });
        return dump.get().output;
    }

    // Settings, caches and data of the applications stay in the test's folder.
    std::vector<std::string> privateEnvironment() const {
        return {"env", "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                "XDG_CACHE_HOME=" + (dir.path() / "cache").string(), "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                "GSETTINGS_BACKEND=memory"};
    }

    std::optional<e2e::Subprocess> launch(std::vector<std::string> argv) {
        auto command = privateEnvironment();
        command.insert(command.end(), argv.begin(), argv.end());
        auto process = e2e::Subprocess::start(command, {.captureOutput = false, .quiet = true});
        if (!process) return std::nullopt;
        return std::move(*process);
    }

    // Finds the window (by xdotool search arguments), activates it and waits until it is active.
    std::string activate(std::vector<std::string> search) {
        std::vector<std::string> argv{"xdotool", "search", "--sync", "--onlyvisible"};
        argv.insert(argv.end(), search.begin(), search.end());
        const auto found = e2e::run(argv, 30s);
        const std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_FALSE(window.empty()) << found.error;
        if (window.empty()) return {};
        e2e::run({"xdotool", "windowactivate", "--sync", window});
        EXPECT_TRUE(pumpUntil([&] {
            const auto active = e2e::run({"xdotool", "getactivewindow"}).output;
            return active.substr(0, active.find('\n')) == window;
        }));
        return window;
    }

    // The person's clipboard (a rich one of several formats), owned by another process.
    std::optional<e2e::Subprocess> ownRichClipboard() {
        auto owner = e2e::Subprocess::start({targetProgram, "own"}, {.captureOutput = false, .quiet = true});
        EXPECT_TRUE(owner.has_value());
        EXPECT_TRUE(pumpUntil([&] { return dumpClipboard().find("text/html") != std::string::npos; }));
        if (!owner) return std::nullopt;
        return std::move(*owner);
    }

    // Both takes go in, the clipboard comes back whole, and `saved` (the application's own file,
    // once it wrote it) holds them joined.
    void dictateTwoTakes(const std::function<void()>& save, const std::filesystem::path& saved) {
        dictate({firstTake, secondTake}, joined, save, saved);
    }

    void dictate(const std::vector<std::string>& takes, const std::string& expected, const std::function<void()>& save,
                 const std::filesystem::path& saved) {
        const auto before = dumpClipboard();
        for (const auto& take : takes) EXPECT_TRUE(insert(take));
        EXPECT_TRUE(pumpUntil([] { return !TextInsertion::sharedCoordinator()->hasPendingRestore(); }));
        save();
        EXPECT_TRUE(pumpUntil([&] { return withoutFinalNewline(readFile(saved)) == expected; }))
            << "'" << readFile(saved) << "'";
        EXPECT_EQ(dumpClipboard(), before);
    }

    test::TempDir dir;
};

TEST_F(DesktopEditorInsertionTest, GnomeTerminalGetsEveryTake) {
    if (!installed("gnome-terminal") || !std::filesystem::exists("/usr/libexec/gnome-terminal-server"))
        GTEST_SKIP() << "gnome-terminal is not installed";
    auto person = ownRichClipboard();
    // A terminal server of the test's own, under a name of its own, so the desktop's is not used.
    const std::string appID = "org.quorlane.TestTerminal" + std::to_string(::getpid());
    auto server = launch({"/usr/libexec/gnome-terminal-server", "--app-id", appID});
    ASSERT_TRUE(server.has_value());
    ASSERT_TRUE(pumpUntil(
        [&] {
            return e2e::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + appID})
                       .output.find("boolean true") != std::string::npos;
        },
        30s));
    const auto file = dir.path() / "terminal.txt";
    auto command = privateEnvironment();
    command.insert(command.end(), {"gnome-terminal", "--app-id", appID, "--title", "Dictation gnome-terminal", "--",
                                   "sh", "-c", "cat > " + file.string()});
    ASSERT_EQ(e2e::run(command, 30s).exitCode, 0);
    ASSERT_FALSE(activate({"--name", "Dictation gnome-terminal"}).empty());
    dictateTwoTakes([] { e2e::run({"xdotool", "key", "Return"}); }, file);
}

TEST_F(DesktopEditorInsertionTest, GvimInInsertModeGetsEveryTake) {
    if (!installed("gvim")) GTEST_SKIP() << "gvim (vim-gtk3) is not installed";
    auto person = ownRichClipboard();
    const auto file = dir.path() / "gvim.txt";
    auto gvim = launch({"gvim", "-f", "-u", "NONE", "-U", "NONE", "-N", "--servername",
                        "QUORLANE" + std::to_string(::getpid()), file.string()});
    ASSERT_TRUE(gvim.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(gvim->pid())}).empty());
    e2e::run({"xdotool", "key", "i"});
    dictateTwoTakes([] { e2e::run({"xdotool", "key", "Escape", "colon", "w", "Return"}); }, file);
}

// Takes that begin with what vim's literal insert reads as a character code land as spoken.
TEST_F(DesktopEditorInsertionTest, GvimGetsTakesBeginningWithCharacterCodesExactly) {
    if (!installed("gvim")) GTEST_SKIP() << "gvim (vim-gtk3) is not installed";
    // No clipboard of the person's: an owner slow to answer on a loaded machine would have the
    // takes kept (gvim is not typed into), which is not what this shows.
    const auto file = dir.path() / "gvim-codes.txt";
    auto gvim = launch({"gvim", "-f", "-u", "NONE", "-U", "NONE", "-N", "--servername",
                        "QUORLANE" + std::to_string(::getpid()), file.string()});
    ASSERT_TRUE(gvim.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(gvim->pid())}).empty());
    e2e::run({"xdotool", "key", "i"});
    dictate({"021 Take café", " x41 next", " u00e9 last"}, "021 Take café x41 next u00e9 last",
            [] { e2e::run({"xdotool", "key", "Escape", "colon", "w", "Return"}); }, file);
}

// Sets the test desktop's keyboard layout, and "us" again when it goes.
class KeyboardLayout {
public:
    explicit KeyboardLayout(const std::string& layout) { ok_ = e2e::run({"setxkbmap", layout}).exitCode == 0; }
    ~KeyboardLayout() { e2e::run({"setxkbmap", "us"}); }
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// gvim in Normal mode, after the person deleted a letter and undid it: there the paste keys are
// commands (Ctrl+R redoes the undone change), so none go; the take is kept and said, and the
// buffer stays as it was.
TEST_F(DesktopEditorInsertionTest, GvimInNormalModeGetsNoKeysAndTheTakeIsKept) {
    if (!installed("gvim")) GTEST_SKIP() << "gvim (vim-gtk3) is not installed";
    const auto file = dir.path() / "gvim-normal.txt";
    std::ofstream(file) << "alpha beta\n";
    const std::string server = "QUORLANE" + std::to_string(::getpid());
    auto gvim = launch({"gvim", "-f", "-u", "NONE", "-U", "NONE", "-N", "--servername", server, file.string()});
    ASSERT_TRUE(gvim.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(gvim->pid())}).empty());
    e2e::run({"xdotool", "key", "x", "u"});
    const auto buffer = [&] { return e2e::run({"gvim", "--servername", server, "--remote-expr", "getline(1)"}).output; };
    ASSERT_TRUE(pumpUntil([&] { return buffer() == "alpha beta\n"; })) << buffer();
    std::vector<std::string> kept;
    TextInsertion::sharedCoordinator()->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    test::LogCapture logs;
    EXPECT_TRUE(insert("a take"));
    TextInsertion::sharedCoordinator()->setOnGiveUp({});
    EXPECT_EQ(kept, std::vector<std::string>{"a take"});
    EXPECT_EQ(saidTimes(logs, "gvim outside Insert mode"), 1u);
    EXPECT_TRUE(pumpUntil([] { return !TextInsertion::sharedCoordinator()->hasPendingRestore(); }));
    EXPECT_EQ(buffer(), "alpha beta\n");  // not redone
}

// gvim in Insert mode: a take that ends in a line break goes in where the cursor is, as
// characters (a clipboard ending in one is whole lines to vim, put above the cursor's line), and
// the next take follows it.
TEST_F(DesktopEditorInsertionTest, GvimGetsATakeEndingInALineBreakWhereTheCursorIs) {
    if (!installed("gvim")) GTEST_SKIP() << "gvim (vim-gtk3) is not installed";
    const auto file = dir.path() / "gvim-lines.txt";
    std::ofstream(file) << "first line\n";
    auto gvim = launch({"gvim", "-f", "-u", "NONE", "-U", "NONE", "-N", "--servername",
                        "QUORLANE" + std::to_string(::getpid()), file.string()});
    ASSERT_TRUE(gvim.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(gvim->pid())}).empty());
    e2e::run({"xdotool", "key", "A"});
    dictate({" one\n", "two"}, "first line one\ntwo",
            [] { e2e::run({"xdotool", "key", "Escape", "colon", "w", "Return"}); }, file);
}

// A Cyrillic-only layout has no r or o key: they are lent for the paste keys, and every take lands.
TEST_F(DesktopEditorInsertionTest, GvimGetsEveryTakeWithACyrillicOnlyLayout) {
    if (!installed("gvim") || !installed("setxkbmap")) GTEST_SKIP() << "gvim (vim-gtk3) or setxkbmap is not installed";
    const auto file = dir.path() / "gvim-ru.txt";
    auto gvim = launch({"gvim", "-f", "-u", "NONE", "-U", "NONE", "-N", "--servername",
                        "QUORLANE" + std::to_string(::getpid()), file.string()});
    ASSERT_TRUE(gvim.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(gvim->pid())}).empty());
    e2e::run({"xdotool", "key", "i"});
    auto layout = std::make_optional<KeyboardLayout>("ru");
    ASSERT_TRUE(layout->ok());
    dictate({"Привет", " café", " last"}, "Привет café last",
            [&] {
                layout.reset();
                e2e::run({"xdotool", "key", "Escape", "colon", "w", "Return"});
            },
            file);
}

// xfce4-terminal asks before it pastes a take with a line break ("Potentially Unsafe Paste"). No
// later take's keys go to that dialog: a take spoken while it is open waits for the terminal and
// lands once the person has answered; one that outlasts the wait is kept and said. The shell (a
// byte logger) gets the takes alone, each once: never the person's clipboard, never a stray key.
TEST_F(DesktopEditorInsertionTest, XfceTerminalsPasteDialogNeverGetsATakesKeys) {
    if (!installed("xfce4-terminal")) GTEST_SKIP() << "xfce4-terminal is not installed";
    auto person = ownRichClipboard();
    const auto before = dumpClipboard();
    const auto bytes = dir.path() / "bytes";
    auto terminal = launch({"xfce4-terminal", "--disable-server", "--title", "Dictation dialog", "-x", "sh", "-c",
                            "stty raw -echo; cat > " + bytes.string()});
    ASSERT_TRUE(terminal.has_value());
    ASSERT_FALSE(activate({"--name", "^Dictation dialog$"}).empty());
    const auto dialogOpen = [] {
        return !e2e::run({"xdotool", "search", "--onlyvisible", "--name", "Potentially Unsafe Paste"}).output.empty();
    };
    const auto coordinator = TextInsertion::sharedCoordinator();
    std::vector<std::string> kept;
    coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    struct Reset {
        std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
        ~Reset() { coordinator->setOnGiveUp({}); }
    } reset{coordinator};
    const auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
    test::LogCapture logs;

    // The person answers the dialog: the take behind it follows.
    EXPECT_TRUE(insert("echo one\necho two"));
    ASSERT_TRUE(pumpUntil(dialogOpen));
    auto second = std::async(std::launch::async, [inserter] { return inserter->insert("second take", {}); });
    ASSERT_TRUE(pumpUntil([&] { return saidTimes(logs, "dialog over the window it was spoken in") == 1; }));
    e2e::run({"xdotool", "key", "Return"});  // its Paste button has the focus
    ASSERT_TRUE(pumpUntil([&] { return second.wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_TRUE(second.get());
    const std::string answered = "echo one\recho two" "second take";
    EXPECT_TRUE(pumpUntil([&] { return readFile(bytes) == answered; })) << "'" << readFile(bytes) << "'";

    // The dialog left open: the take behind it is kept and said, and nothing reaches the shell.
    EXPECT_TRUE(insert("three\nlines"));
    ASSERT_TRUE(pumpUntil(dialogOpen));
    auto fourth = std::async(std::launch::async, [inserter] { return inserter->insert("fourth", {}); });
    ASSERT_TRUE(pumpUntil([&] { return !kept.empty(); }, 30s));
    EXPECT_EQ(kept, std::vector<std::string>{"fourth"});
    ASSERT_TRUE(pumpUntil([&] { return fourth.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(fourth.get());  // kept for the person is not a failure
    EXPECT_TRUE(dialogOpen());
    e2e::run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !dialogOpen(); }));
    EXPECT_TRUE(pumpUntil([] { return !TextInsertion::sharedCoordinator()->hasPendingRestore(); }));
    EXPECT_EQ(readFile(bytes), answered);
    EXPECT_EQ(dumpClipboard(), before);
}

// A take with a line break, into a shell in xterm, while the person's clipboard owner does not
// answer (so the clipboard cannot be handed back): xterm pastes PRIMARY, so the take is pasted
// there alone, as a bracketed paste that runs nothing; it is never typed (a typed line break would
// run the line), nothing is kept, and the clipboard stays with its owner.
TEST_F(DesktopEditorInsertionTest, AShellNeverRunsATakeWhenTheClipboardOwnerIsSlow) {
    if (!installed("xterm") || !installed("bash")) GTEST_SKIP() << "xterm is not installed";
    auto frozen = e2e::Subprocess::start({targetProgram, "frozen"}, {.captureOutput = true});
    ASSERT_TRUE(frozen.has_value());
    const auto ran = dir.path() / "ran";
    const auto marker = dir.path() / "marker";
    auto xterm = launch({"xterm", "-title", "Dictation shell", "-e", "bash", "--norc", "--noprofile"});
    ASSERT_TRUE(xterm.has_value());
    ASSERT_FALSE(activate({"--name", "Dictation shell"}).empty());
    std::vector<std::string> kept;
    TextInsertion::sharedCoordinator()->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    test::LogCapture logs;
    const std::string take = "touch " + ran.string() + "\nsecond line";
    EXPECT_TRUE(insert(take));
    EXPECT_TRUE(pumpUntil([] { return !TextInsertion::sharedCoordinator()->hasPendingRestore(); }, 20s));
    TextInsertion::sharedCoordinator()->setOnGiveUp({});
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(saidTimes(logs, "the dictation goes to PRIMARY alone"), 1u);
    // The pasted lines wait on the prompt: the person clears them and runs a line of their own.
    pumpUntil([] { return false; }, 700ms);
    e2e::run({"xdotool", "key", "ctrl+c"});
    e2e::run({"xdotool", "type", "touch " + marker.string()});
    e2e::run({"xdotool", "key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(marker); }));
    EXPECT_FALSE(std::filesystem::exists(ran)) << "a take ran in the shell";
}

TEST_F(DesktopEditorInsertionTest, EmacsGetsEveryTake) {
    if (!installed("emacs")) GTEST_SKIP() << "emacs (emacs-gtk) is not installed";
    auto person = ownRichClipboard();
    const auto file = dir.path() / "emacs.txt";
    auto emacs = launch({"emacs", "-Q", "--no-splash", file.string()});
    ASSERT_TRUE(emacs.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(emacs->pid())}).empty());
    dictateTwoTakes([] { e2e::run({"xdotool", "key", "ctrl+x", "ctrl+s"}); }, file);
}

// Qt 5 and KDE: the join's space stays before the second take.
TEST_F(DesktopEditorInsertionTest, KWriteKeepsTheJoinBeforeTheTake) {
    if (!installed("kwrite")) GTEST_SKIP() << "kwrite is not installed";
    auto person = ownRichClipboard();
    const auto file = dir.path() / "kwrite.txt";
    std::ofstream(file).flush();
    auto kwrite = launch({"kwrite", file.string()});
    ASSERT_TRUE(kwrite.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(kwrite->pid())}).empty());
    test::LogCapture logs;
    dictate({firstTake, secondTake, " third"}, joined + " third", [] { e2e::run({"xdotool", "key", "ctrl+s"}); }, file);
    // It never looks at a new clipboard owner, and it answers pings (to the root window, as Qt 5
    // sends them): no take waits out the look wait, nor a joined take the wait after its Space.
    EXPECT_EQ(saidTimes(logs, "did not look at the new clipboard owner"), 0u);
    EXPECT_EQ(saidTimes(logs, "did not answer after the join's Space"), 0u);
}

// "Insert directly" into a GTK 3 editor, takes with letters outside ASCII: its bridge reads the
// inserted length in bytes (fewer cut the take or had it refused); the saved file holds them all.
TEST_F(DesktopEditorInsertionTest, InsertDirectlyPutsTakesOutsideAsciiIntoAGtkEditorExactly) {
    if (!installed("mousepad")) GTEST_SKIP() << "mousepad is not installed";
    const auto file = dir.path() / "mousepad.txt";
    std::ofstream(file).flush();
    auto mousepad = launch({"mousepad", file.string()});
    ASSERT_TRUE(mousepad.has_value());
    ASSERT_FALSE(activate({"--pid", std::to_string(mousepad->pid())}).empty());
    pumpUntil([] { return false; }, 1s);  // it registers with the accessibility bus
    for (const std::string take : {"café naïve", " Привет мир", " emoji 😀 ok"}) {
        EXPECT_TRUE(insert(take, InjectStrategy::accessibility));
        EXPECT_FALSE(TextInsertion::sharedCoordinator()->hasPendingRestore()) << "pasted, not inserted";
    }
    e2e::run({"xdotool", "key", "ctrl+s"});
    const std::string expected = "café naïve Привет мир emoji 😀 ok";
    EXPECT_TRUE(pumpUntil([&] { return withoutFinalNewline(readFile(file)) == expected; })) << "'" << readFile(file) << "'";
}

}  // namespace app_DesktopEditorInsertionTests
}  // namespace quorlane
