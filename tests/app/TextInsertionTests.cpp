// Text insertion into another application on the private desktop: the paste keystroke, the
// clipboard's restore and the accessibility path, against a small Qt application of the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QAction>
#include <QMenu>
#include <QPoint>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <spdlog/details/os.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <stop_token>
#include <vector>

#include "AppTestApplication.hpp"
#include "app/insertion/TextInsertion.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "dictation/InsertionWitnessing.hpp"
#include "dictation/TextInserting.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/SilentBus.hpp"
#include "e2e/Subprocess.hpp"
#include "input/InputEvent.hpp"
#include "platform/x11/X11ActiveWindowWatcher.hpp"
#include "platform/x11/X11EventTapSource.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_TextInsertionTests {

using namespace std::chrono_literals;

const std::string targetProgram = QUORLANE_INSERTION_TARGET;
const std::string selectionClient = QUORLANE_SELECTION_CLIENT;

std::size_t saidTimes(const test::LogCapture& logs, const std::string& part) {
    const auto said = logs.messages("stt.inject");
    return static_cast<std::size_t>(std::ranges::count_if(said, [&](const auto& m) { return m.find(part) != std::string::npos; }));
}

// The threads that wrote the stt.inject lines holding `part`, by the system's numbers.
std::vector<std::size_t> writersOf(const test::LogCapture& logs, const std::string& part) {
    std::vector<std::size_t> writers;
    for (const auto& line : logs.lines())
        if (line.category == "stt.inject" && line.message.find(part) != std::string::npos) writers.push_back(line.thread);
    return writers;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TextInsertionTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        test::qtApplication();
    }

    // Runs Qt's event loop (this process owns the clipboard and must answer for it) until the
    // condition holds or the time is up.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
        return e2e::waitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                return condition();
            },
            timeout, 5ms);
    }

    void pumpFor(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Starts the target window and makes it the active one.
    e2e::Subprocess startTarget(std::vector<std::string> options) {
        // Qt 6.4 joins the accessibility registry only when it finds the bus through the session bus,
        // not when AT_SPI_BUS_ADDRESS names it.
        std::vector<std::string> argv{"env", "-u", "AT_SPI_BUS_ADDRESS", targetProgram, "target", "--out",
                                      (dir.path() / "text").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        auto process = e2e::Subprocess::start(argv);
        EXPECT_TRUE(process.has_value());
        const auto found =
            e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Insertion target"});
        std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_FALSE(window.empty()) << found.error;
        e2e::run({"xdotool", "windowactivate", "--sync", window});
        pumpFor(200ms);
        return std::move(*process);
    }

    bool insert(InjectStrategy strategy, const std::string& text) {
        auto inserter = TextInsertion::makeInserter(strategy);
        auto done = std::async(std::launch::async, [inserter, text] { return inserter->insert(text, {}); });
        // Pumped until it answers: a typed take is told landed from this thread, after its
        // typing's waits (a grab, up to the keystroke's wait).
        pumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 30s);
        return done.get();
    }

    std::string targetText() { return readFile(dir.path() / "text"); }

    bool targetShows(const std::string& expected, std::chrono::milliseconds timeout = 5s) {
        return pumpUntil([&] { return targetText() == expected; }, timeout);
    }

    // Every format of the clipboard as another client reads it, while this process keeps
    // answering for what it owns.
    std::string dumpClipboard() {
        auto dump = std::async(std::launch::async, [] { return e2e::run({targetProgram, "dump"}); });
        pumpUntil([&] { return dump.wait_for(0s) == std::future_status::ready; }, 10s);
        return dump.get().output;
    }

    bool restoreDone() {
        return pumpUntil([] { return !TextInsertion::sharedCoordinator()->hasPendingRestore(); }, 5s);
    }

    // A plain X client that pastes as GTK's text view does (see the helper), active and focused.
    e2e::Subprocess startPaster(int stallMs, std::vector<std::string> options = {}) {
        std::vector<std::string> argv{selectionClient, "paster", "--out", (dir.path() / "text").string(), "--stall-ms",
                                      std::to_string(stallMs)};
        argv.insert(argv.end(), options.begin(), options.end());
        auto process = e2e::Subprocess::start(argv);
        EXPECT_TRUE(process.has_value());
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Selection client"});
        const std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_FALSE(window.empty()) << found.error;
        e2e::run({"xdotool", "windowactivate", "--sync", window});
        e2e::run({"xdotool", "windowfocus", "--sync", window});
        pumpFor(200ms);
        return std::move(*process);
    }

    std::string clipboardOwner() { return e2e::run({selectionClient, "owner"}).output; }

    // An xterm whose shell writes what it is given to `file`, active.
    std::optional<e2e::Subprocess> startXterm(const std::filesystem::path& file) {
        auto xterm = e2e::Subprocess::start({"xterm", "-title", "Dictation xterm", "-e", "sh", "-c", "cat > " + file.string()});
        if (!xterm) return std::nullopt;
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Dictation xterm"});
        const std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_FALSE(window.empty()) << found.error;
        e2e::run({"xdotool", "windowactivate", "--sync", window});
        pumpFor(300ms);
        return std::move(*xterm);
    }

    e2e::Subprocess ownRichClipboard() {
        auto owner = e2e::Subprocess::start({targetProgram, "own"}, {.captureOutput = false, .quiet = true});
        EXPECT_TRUE(owner.has_value());
        EXPECT_TRUE(pumpUntil([&] { return dumpClipboard().find("text/html") != std::string::npos; }));
        return std::move(*owner);
    }

    // Quits as the shell does; the notice the program shows before it is gone (if any) is read
    // and closed as the person would.
    QString finishAtQuitReadingTheNotice(DictationAtQuit underWay = DictationAtQuit::nothingLost,
                                         const TextInsertion::KeptAtQuit& kept = {}) {
        QString said;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || box->objectName() != TextInsertion::quitNoticeName || !box->isVisible()) continue;
                said = box->text();
                box->accept();
            }
        });
        look.start(20);
        TextInsertion::finishAtQuit(underWay, kept);
        return said;
    }

    test::TempDir dir;
};

TEST_F(TextInsertionTest, PastesIntoTheFocusedLineEdit) {
    auto target = startTarget({});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "hello from dictation"));
    EXPECT_TRUE(targetShows("hello from dictation")) << targetText();
}

// The take's clipboard record answers its own paste only: after it landed, the person's own
// Ctrl+V in the take's window and in another window of the same application pastes what they had
// copied, never the dictation again; so does their paste after they copy something new.
TEST_F(TextInsertionTest, ThePersonsOwnPasteAfterATakeLandedGetsTheirClipboard) {
    auto owner = ownRichClipboard();
    auto target = startTarget({"--second-window"});
    const auto windowNamed = [](const std::string& name) {
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", name});
        return found.output.substr(0, found.output.find('\n'));
    };
    const std::string first = windowNamed("^Insertion target$");
    const std::string second = windowNamed("^Insertion target 2$");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    e2e::run({"xdotool", "windowactivate", "--sync", first});
    pumpFor(200ms);
    ASSERT_TRUE(insert(InjectStrategy::pasteAndRestore, "dictated"));
    ASSERT_TRUE(targetShows("dictated")) << targetText();
    ASSERT_TRUE(restoreDone());

    e2e::run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
    EXPECT_TRUE(targetShows("dictatedplain before")) << targetText();
    e2e::run({"xdotool", "windowactivate", "--sync", second});
    pumpFor(200ms);
    e2e::run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
    EXPECT_TRUE(pumpUntil([&] { return readFile(dir.path() / "text.2") == "plain before"; }))
        << readFile(dir.path() / "text.2");

    owner.stop();
    auto copied = e2e::Subprocess::start({targetProgram, "own", "--plain", "copied anew"}, {.captureOutput = false, .quiet = true});
    ASSERT_TRUE(copied.has_value());
    const std::string copiedHex = QByteArray("copied anew").toHex().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return dumpClipboard().find(copiedHex) != std::string::npos; }));
    e2e::run({"xdotool", "windowactivate", "--sync", first});
    pumpFor(200ms);
    e2e::run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
    EXPECT_TRUE(targetShows("dictatedplain beforecopied anew")) << targetText();
}

TEST_F(TextInsertionTest, ATerminalGetsCtrlShiftV) {
    auto target = startTarget({"--terminal", "-name", "st"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "ls -l"));
    EXPECT_TRUE(targetShows("ls -l")) << targetText();
}

// The event tap sees the paste keystroke like a person's keys; the witness recognises its press
// (the key and the modifiers, in the tap's terms) exactly once, and a person's Ctrl+V after it not.
TEST_F(TextInsertionTest, TheWitnessRecognisesThePasteKeystrokeItSentAndNoOther) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "a terminal: Ctrl+Shift+V" : "a line edit: Ctrl+V");
        std::filesystem::remove(dir.path() / "text");
        auto target = startTarget(terminal ? std::vector<std::string>{"--terminal", "-name", "st"}
                                           : std::vector<std::string>{});
        const auto witness = TextInsertion::witness();
        const auto active = e2e::run({"xdotool", "getactivewindow"}).output;
        EXPECT_EQ(witness->focusedWindow(), std::stoull(active));
        std::mutex mutex;
        std::vector<bool> claims;  // one per key press the tap saw
        X11EventTapSource tap(EventKinds::keys);
        ASSERT_TRUE(tap.start([&](const InputEvent& event) {
            if (event.type != InputEvent::Type::keyDown) return;
            const bool own = witness->claimOwnKeyPress(event.key, event.modifiers, std::chrono::steady_clock::now());
            std::lock_guard lock(mutex);
            claims.push_back(own);
        }));
        const auto pressesSeen = [&] {
            std::lock_guard lock(mutex);
            return claims.size();
        };
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "words"));
        EXPECT_TRUE(targetShows("words")) << targetText();
        ASSERT_TRUE(pumpUntil([&] { return pressesSeen() == 1; }));
        e2e::run({"xdotool", "key", terminal ? "ctrl+shift+v" : "ctrl+v"});
        ASSERT_TRUE(pumpUntil([&] { return pressesSeen() == 2; }));
        tap.stop();
        std::lock_guard lock(mutex);
        EXPECT_EQ(claims, (std::vector<bool>{true, false}));
        ASSERT_TRUE(restoreDone());
    }
}

// A take typed key by key (the clipboard's owner does not answer) presses every key itself:
// each press the tap reports is the take's own, a character on a lent key code included, so the
// next take's join is kept; a person's key after it is not.
TEST_F(TextInsertionTest, TheWitnessRecognisesEveryKeyOfATypedTake) {
    auto frozen = e2e::Subprocess::start({targetProgram, "frozen"}, {.captureOutput = true});
    ASSERT_TRUE(frozen.has_value());
    pumpFor(700ms);  // the owner has taken the clipboard and stopped answering
    auto target = startTarget({});
    const auto witness = TextInsertion::witness();
    std::mutex mutex;
    std::vector<bool> claims;  // one per key press the tap saw
    X11EventTapSource tap(EventKinds::keys);
    ASSERT_TRUE(tap.start([&](const InputEvent& event) {
        if (event.type != InputEvent::Type::keyDown) return;
        const bool own = witness->claimOwnKeyPress(event.key, event.modifiers, std::chrono::steady_clock::now());
        std::lock_guard lock(mutex);
        claims.push_back(own);
    }));
    const auto pressesSeen = [&] {
        std::lock_guard lock(mutex);
        return claims.size();
    };
    const std::string take = "Café ok";  // seven presses: C with Shift, é on a lent key code
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, take));
    EXPECT_TRUE(targetShows(take)) << targetText();
    ASSERT_TRUE(pumpUntil([&] { return pressesSeen() == 7; }));
    e2e::run({"xdotool", "key", "x"});
    ASSERT_TRUE(pumpUntil([&] { return pressesSeen() == 8; }));
    tap.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(claims, (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

TEST_F(TextInsertionTest, RichClipboardComesBackByteForByte) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    ASSERT_NE(before.find("image/png"), std::string::npos) << before;

    auto target = startTarget({});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "dictated"));
    EXPECT_TRUE(targetShows("dictated")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

TEST_F(TextInsertionTest, TwoQuickPastesEndWithTheContentsFromBeforeTheFirst) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "one "));
    pumpFor(50ms);
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "two"));
    EXPECT_TRUE(targetShows("one two")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

TEST_F(TextInsertionTest, ACopyByTheUserBeforeTheRestoreIsKept) {
    auto owner = ownRichClipboard();
    auto target = startTarget({"--delay-ms", "800"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "dictated"));
    auto user = e2e::Subprocess::start({targetProgram, "own", "--plain", "the user's copy"});
    ASSERT_TRUE(user.has_value());
    ASSERT_TRUE(pumpUntil([&] { return dumpClipboard().find("text/plain 74686520") != std::string::npos; }));
    ASSERT_TRUE(restoreDone());
    EXPECT_NE(dumpClipboard().find(QByteArray("the user's copy").toHex().toStdString()), std::string::npos);
}

TEST_F(TextInsertionTest, ATargetThatFetchesLateStillGetsTheDictation) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({"--delay-ms", "500"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "late but right"));
    EXPECT_TRUE(targetShows("late but right")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

// A target stopped (SIGSTOP) before the paste keystroke reaches it asks for the clipboard only
// when it runs again, past the time the restore watches closely: it gets the dictation, never the
// old contents, and those come back once it has fetched.
TEST_F(TextInsertionTest, AStoppedTargetGetsTheDictationWhenItWakesAndTheOldContentsComeBackAfter) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({});
    ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "worth the wait"));
    // The stop itself: as long as the close watch and a little more.
    pumpFor(std::chrono::milliseconds(static_cast<int>(ClipboardInsertionCoordinator::quickPollPeriod * 1000)) + 500ms);
    EXPECT_TRUE(TextInsertion::sharedCoordinator()->hasPendingRestore()) << "the old contents came back unfetched";
    ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);
    EXPECT_TRUE(targetShows("worth the wait")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

// A paste into a window of this process reads the clipboard in process, with no request another
// client could see: that read is the fetch the restore waits for.
TEST_F(TextInsertionTest, APasteIntoAWindowOfOurOwnIsTheFetch) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    QLineEdit field;
    field.setWindowTitle("Own text field");
    field.resize(300, 40);
    field.show();
    ASSERT_TRUE(pumpUntil([&] { return field.isVisible(); }));
    e2e::run({"xdotool", "windowactivate", "--sync", std::to_string(field.winId())});
    ASSERT_TRUE(pumpUntil([&] { return field.hasFocus() && field.isActiveWindow(); })) << "the field never got the focus";
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "into our own field"));
    EXPECT_TRUE(pumpUntil([&] { return field.text() == "into our own field"; })) << field.text().toStdString();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

// Clipboard managers fetch every new clipboard the moment it appears; that fetch is not the
// paste, so the old contents must not come back before the slow target has read the dictation,
// and the manager, not being the target, never sees the dictation at all.
TEST_F(TextInsertionTest, BehindAClipboardManagerASlowTargetStillGetsTheDictation) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto manager = e2e::Subprocess::start({targetProgram, "manager"}, {.captureOutput = true});
    ASSERT_TRUE(manager.has_value());
    pumpFor(700ms);  // the manager is watching
    auto target = startTarget({"--delay-ms", "500"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "past the manager"));
    EXPECT_TRUE(targetShows("past the manager")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
    manager->stop();
    EXPECT_EQ(manager->output().find("past the manager"), std::string::npos)
        << "the manager fetched the dictation: " << manager->output();
}

// An owner that never answers may cost neither the interface nor the person's clipboard: the main
// thread never waits on it, the take is typed, and the clipboard stays the frozen owner's.
TEST_F(TextInsertionTest, AClipboardOwnerThatNeverAnswersKeepsItsClipboardAndTheTakeIsTyped) {
    test::LogCapture logs;
    auto frozen = e2e::Subprocess::start({targetProgram, "frozen"}, {.captureOutput = true});
    ASSERT_TRUE(frozen.has_value());
    ASSERT_TRUE(pumpUntil([&] {
        (void)frozen->waitFor(5ms);  // collects its output
        return frozen->output().find("frozen") != std::string::npos;
    })) << "the owner never took the clipboard";
    const auto owner = clipboardOwner();
    auto target = startTarget({});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "while frozen"));
    // Reading on the main thread would stall the interface for the whole wait on the owner (Qt's
    // own read waits 5 s per format): the reading that gave up on it was another thread's.
    const auto readers = writersOf(logs, "owner did not answer");
    ASSERT_FALSE(readers.empty()) << "no reading gave up on the owner\n" << logs.all();
    for (const auto reader : readers)
        EXPECT_NE(reader, spdlog::details::os::thread_id()) << "the main thread read the clipboard";
    EXPECT_TRUE(targetShows("while frozen")) << targetText();
    EXPECT_FALSE(TextInsertion::sharedCoordinator()->hasPendingRestore());
    EXPECT_EQ(clipboardOwner(), owner) << "the clipboard was taken from an owner whose contents could not be read";
}

// A format larger than an X server takes in one request could not be handed back after the take:
// the person's clipboard stays with its owner and the take is typed.
TEST_F(TextInsertionTest, AClipboardTooLargeToHandBackStaysWithItsOwnerAndTheTakeIsTyped) {
    auto owner = e2e::Subprocess::start({targetProgram, "own", "--big-bytes", std::to_string(17 << 20)},
                                        {.captureOutput = false, .quiet = true});
    ASSERT_TRUE(owner.has_value());
    ASSERT_TRUE(pumpUntil([&] { return dumpClipboard().find("text/html") != std::string::npos; }, 10s));
    const auto ownerBefore = clipboardOwner();
    auto target = startTarget({});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "large clipboard"));
    EXPECT_TRUE(targetShows("large clipboard")) << targetText();
    EXPECT_FALSE(TextInsertion::sharedCoordinator()->hasPendingRestore());
    EXPECT_EQ(clipboardOwner(), ownerBefore) << "the clipboard was taken although it could not be handed back";
}

// Two takes into a target that is busy across both (stopped, or reading the clipboard seconds
// after its Ctrl+V): both land once, in the order spoken, and the old clipboard never reaches it.
TEST_F(TextInsertionTest, TwoTakesIntoABusyTargetLandOnceInOrder) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "a stopped target" : "a target that reads 3 s after its Ctrl+V");
        std::filesystem::remove(dir.path() / "text");
        auto owner = ownRichClipboard();
        const auto before = dumpClipboard();
        auto target = startTarget(stopped ? std::vector<std::string>{} : std::vector<std::string>{"--delay-ms", "3000"});
        if (stopped) {
            ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
        }
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "first take "));
        pumpFor(stopped ? 500ms : 300ms);
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "second take"));
        if (stopped) {
            pumpFor(300ms);
            ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);
        }
        EXPECT_TRUE(targetShows("first take second take", 15s)) << targetText();
        ASSERT_TRUE(restoreDone());
        pumpFor(300ms);  // a third paste (the old contents) would come now
        EXPECT_EQ(targetText(), "first take second take");
        EXPECT_EQ(dumpClipboard(), before);
    }
}

// A target busy for a moment right after the key: a GTK-style paste (a target this program does
// not hold, then the text) and a stopped Qt field. Whenever the target gets round to asking, it
// gets the dictation; the contents from before come back after.
TEST_F(TextInsertionTest, ATargetBusyForAMomentAfterTheKeyGetsTheDictation) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    {
        auto paster = startPaster(600);
        std::string expected;
        for (int take = 0; take < 3; ++take) {
            const std::string text = "gtk take " + std::to_string(take) + " ";
            expected += text;
            EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, text));
            EXPECT_TRUE(targetShows(expected)) << targetText();
            ASSERT_TRUE(restoreDone());
        }
        EXPECT_EQ(dumpClipboard(), before);
    }
    std::filesystem::remove(dir.path() / "text");
    auto target = startTarget({});
    std::string expected;
    for (int take = 0; take < 3; ++take) {
        const std::string text = "qt take " + std::to_string(take) + " ";
        expected += text;
        auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
        auto done = std::async(std::launch::async, [inserter, text] { return inserter->insert(text, {}); });
        ASSERT_TRUE(pumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
        ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
        pumpFor(400ms);
        ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);
        EXPECT_TRUE(done.get());
        EXPECT_TRUE(targetShows(expected)) << targetText();
        ASSERT_TRUE(restoreDone());
    }
    EXPECT_EQ(dumpClipboard(), before);
}

// A field that drops a paste's leading white space (as Chromium's address bar does) still gets the
// space that joins two takes: it goes in as a Space key, the program's own, right before the second
// take's paste, and only after the first take (still being fetched when the second came) is in.
TEST_F(TextInsertionTest, ConsecutiveTakesKeepTheirJoinInAFieldThatTrimsAPaste) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto paster = startPaster(600, {"--trim"});
    const auto witness = TextInsertion::witness();
    std::mutex mutex;
    std::vector<bool> claims;  // one per key press the tap saw
    X11EventTapSource tap(EventKinds::keys);
    ASSERT_TRUE(tap.start([&](const InputEvent& event) {
        if (event.type != InputEvent::Type::keyDown) return;
        const bool own = witness->claimOwnKeyPress(event.key, event.modifiers, std::chrono::steady_clock::now());
        std::lock_guard lock(mutex);
        claims.push_back(own);
    }));
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "first"));
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, " second"));  // waits: the first is still owed
    EXPECT_TRUE(targetShows("first second")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return claims.size() == 3;
    }));
    tap.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(claims, (std::vector<bool>{true, true, true}));
}

// While the target's paste is owed, a paste anywhere else gets the person's own contents at once.
TEST_F(TextInsertionTest, APasteElsewhereWhileTheTargetsPasteIsOwedGetsThePersonsContents) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({});
    ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "for the target only"));
    EXPECT_EQ(dumpClipboard(), before);
    EXPECT_TRUE(TextInsertion::sharedCoordinator()->hasPendingRestore());
    ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);
    EXPECT_TRUE(targetShows("for the target only")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

// Quitting with a paste owed, handed to a clipboard manager by ICCCM's SAVE_TARGETS exchange
// (the property named and listing every target, UTF8_STRING first): a target that wakes while
// the program quits gets the dictation and the manager keeps the person's contents; a target
// that wakes only after the program has gone gets the dictation from the manager, never the
// person's contents.
TEST_F(TextInsertionTest, QuittingWithAPasteOwedHandsTheClipboardToTheManager) {
    for (const bool wakesInTime : {true, false}) {
        SCOPED_TRACE(wakesInTime ? "the target wakes while quitting" : "the target wakes after the program quit");
        std::filesystem::remove(dir.path() / "text");
        auto owner = ownRichClipboard();
        const auto before = dumpClipboard();
        const auto report = dir.path() / "manager";
        auto manager = e2e::Subprocess::start({selectionClient, "manager", "--out", report.string()});
        ASSERT_TRUE(manager.has_value());
        ASSERT_TRUE(pumpUntil([&] { return readFile(report).starts_with("managing"); }));
        auto target = startTarget({});
        ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "owed at quit"));
        std::jthread wake;
        if (wakesInTime)
            wake = std::jthread([pid = target.pid()] {
                std::this_thread::sleep_for(300ms);
                ::kill(pid, SIGCONT);
            });
        const QString said = finishAtQuitReadingTheNotice();
        // What the person had copied is kept only where the target fetched in time.
        EXPECT_EQ(said.contains("not what you had copied"), !wakesInTime) << said.toStdString();
        EXPECT_FALSE(TextInsertion::sharedCoordinator()->hasPendingRestore());
        ASSERT_TRUE(pumpUntil([&] { return readFile(report).find("saved UTF8_STRING") != std::string::npos; }))
            << readFile(report);
        const auto exchange = readFile(report);
        EXPECT_NE(exchange.find("request property QUORLANE_SAVE_TARGETS\nkeep UTF8_STRING "), std::string::npos) << exchange;
        if (!wakesInTime) {
            ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);
        }
        EXPECT_TRUE(targetShows("owed at quit")) << targetText();
        owner.stop();  // what the clipboard holds now lives with the manager alone
        if (wakesInTime) {
            EXPECT_NE(exchange.find("saved text/html"), std::string::npos) << exchange;
            EXPECT_EQ(dumpClipboard(), before);
        } else {
            EXPECT_EQ(exchange.find("saved text/html"), std::string::npos) << "the person's contents were kept for the owed paste";
        }
        manager->stop();
    }
}

// Quitting with a paste owed and no clipboard manager: the dictation cannot outlive the program.
// Before it is gone the program says so in a window of its own, naming the dictation and the
// person's lost clipboard, after the take that was still under way and lost; closed by the
// person, quitting goes on. The log names the notice and counts what it lost, never its words.
TEST_F(TextInsertionTest, QuittingWithAPasteOwedAndNoManagerSaysSoOnScreen) {
    test::LogCapture logs;
    auto owner = ownRichClipboard();
    auto target = startTarget({});
    ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "owed with nobody to keep it"));
    const QString said = finishAtQuitReadingTheNotice(DictationAtQuit::lost);
    EXPECT_TRUE(said.startsWith("The dictation under way when Quorlane quit was lost: its words were not typed.\n\n"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("owed with nobody to keep it")) << said.toStdString();
    EXPECT_TRUE(said.contains("no clipboard manager keeps it")) << said.toStdString();
    EXPECT_TRUE(said.contains("what you had copied")) << said.toStdString();
    const std::string logged = logs.all();
    EXPECT_EQ(logged.find("nobody to keep"), std::string::npos) << logged;
    EXPECT_NE(logged.find("said at quit: the quit notice (1 dictation(s) lost, 0 not pasted; the person's clipboard is "
                          "lost); the dictation under way lost"),
              std::string::npos)
        << logged;
    ::kill(target.pid(), SIGCONT);
}

// xterm pastes PRIMARY with Shift+Insert; Ctrl+V would type a control character into the shell.
TEST_F(TextInsertionTest, AnXtermRunningCatReceivesTheText) {
    if (e2e::run({"sh", "-c", "command -v xterm"}).exitCode != 0) GTEST_SKIP() << "xterm is not installed";
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    const auto file = dir.path() / "cat.txt";
    auto xterm = startXterm(file);
    ASSERT_TRUE(xterm.has_value());
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "echo typed into xterm"));
    ASSERT_TRUE(restoreDone());
    e2e::run({"xdotool", "key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return readFile(file) == "echo typed into xterm\n"; })) << "'" << readFile(file) << "'";
    EXPECT_EQ(dumpClipboard(), before);
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsSelection()) << "PRIMARY is given back";
}

// Three quick takes into a stopped xterm: each carries its own PRIMARY, so all land, in order.
TEST_F(TextInsertionTest, ThreeQuickTakesIntoAStoppedXtermAllLandInOrder) {
    if (e2e::run({"sh", "-c", "command -v xterm"}).exitCode != 0) GTEST_SKIP() << "xterm is not installed";
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    const auto file = dir.path() / "cat.txt";
    auto xterm = startXterm(file);
    ASSERT_TRUE(xterm.has_value());
    ASSERT_EQ(::kill(xterm->pid(), SIGSTOP), 0);
    for (const char* take : {"one ", "two ", "three"}) EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, take));
    ASSERT_EQ(::kill(xterm->pid(), SIGCONT), 0);
    ASSERT_TRUE(pumpUntil([] { return !TextInsertion::sharedCoordinator()->hasPendingRestore(); }, 20s));
    e2e::run({"xdotool", "key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return readFile(file) == "one two three\n"; })) << "'" << readFile(file) << "'";
    EXPECT_EQ(dumpClipboard(), before);
}

// A terminal that reads the clipboard over an X connection of its own (as those built on some
// clipboard libraries do) is the paste target all the same: its application is told by its process.
TEST_F(TextInsertionTest, ATargetReadingOverASecondConnectionGetsTheDictation) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto paster = startPaster(0, {"--second-connection"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "over a connection of its own"));
    EXPECT_TRUE(targetShows("over a connection of its own")) << targetText();
    ASSERT_TRUE(restoreDone()) << "the paste was not counted";
    EXPECT_EQ(dumpClipboard(), before);
    // The person's own paste there a moment later names a later key's time: it is theirs, and
    // gets what they had copied, not the take again.
    e2e::run({"xdotool", "key", "ctrl+v"});
    EXPECT_TRUE(targetShows("over a connection of its ownplain before")) << targetText();
}

// Applications that read the selection more than once per paste (VTE terminals and Firefox's
// address bar twice as text/plain;charset=utf-8, Chromium three times as UTF8_STRING, with an
// HTML read between): every read of that paste gets the dictation (the HTML as its text), never
// the person's contents, which every other client gets after; pasted again (as Paste Previous
// Dictation does), the take lands again, and the person's own paste there a moment later gets
// their own contents, not the take a third time.
TEST_F(TextInsertionTest, AnApplicationReadingSeveralTimesPerPasteGetsTheDictationEveryTime) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string reads;  // what the reads of one paste got, one a line
    };
    const std::string text = "reads & reads <again>";
    const std::vector<Case> cases{
        {"two text/plain;charset=utf-8 reads",
         {"--reads", "2", "--target", "text/plain;charset=utf-8"},
         text + "\n" + text + "\n"},
        {"three UTF8_STRING reads and HTML",
         {"--reads", "3", "--html"},
         text + "\nhtml reads &amp; reads &lt;again&gt;\n" + text + "\n" + text + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path() / "text");
        std::filesystem::remove(dir.path() / "text.reads");
        auto owner = ownRichClipboard();
        const auto before = dumpClipboard();
        auto paster = startPaster(0, c.options);
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, text));
        EXPECT_TRUE(targetShows(text)) << targetText();
        EXPECT_EQ(readFile(dir.path() / "text.reads"), c.reads);
        ASSERT_TRUE(restoreDone());
        EXPECT_EQ(dumpClipboard(), before);
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, text));  // pasted again
        EXPECT_TRUE(targetShows(text + text)) << targetText();
        ASSERT_TRUE(restoreDone());
        e2e::run({"xdotool", "key", "ctrl+v"});
        EXPECT_TRUE(targetShows(text + text + "plain before")) << targetText();
    }
}

// xfce4-terminal, a VTE terminal, reads the clipboard twice per paste: the shell gets the dictation.
TEST_F(TextInsertionTest, AnXfceTerminalRunningCatReceivesTheText) {
    if (e2e::run({"sh", "-c", "command -v xfce4-terminal"}).exitCode != 0)
        GTEST_SKIP() << "xfce4-terminal is not installed";
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    const auto file = dir.path() / "cat.txt";
    // Its settings and caches in the test's own directory, so nothing of the desktop's is read or changed.
    auto terminal = e2e::Subprocess::start(
        {"env", "XDG_CONFIG_HOME=" + (dir.path() / "config").string(), "XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
         "XDG_DATA_HOME=" + (dir.path() / "data").string(), "xfce4-terminal", "--disable-server", "--title",
         "Dictation xfce4-terminal", "-x", "sh", "-c", "cat > " + file.string()},
        {.captureOutput = false, .quiet = true});
    ASSERT_TRUE(terminal.has_value());
    const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Dictation xfce4-terminal"});
    const std::string window = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(window.empty()) << found.error;
    e2e::run({"xdotool", "windowactivate", "--sync", window});
    pumpFor(500ms);
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "echo into a VTE terminal"));
    ASSERT_TRUE(restoreDone());
    e2e::run({"xdotool", "key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return readFile(file) == "echo into a VTE terminal\n"; })) << "'" << readFile(file) << "'";
    EXPECT_EQ(dumpClipboard(), before);
}

// GNOME Terminal asks every new clipboard owner what it offers and ignores a paste that comes
// before the answer: each take's keystroke waits for that look, and both takes land, joined.
TEST_F(TextInsertionTest, ATargetThatLooksAtEveryNewOwnerFirstGetsEveryTake) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto paster = startPaster(0, {"--looks-first"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "looked at first"));
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, " and again"));
    EXPECT_TRUE(targetShows("looked at first and again")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

// A window whose Ctrl+V means something else (gvim's literal next character, emacs's scroll)
// handles the keystroke and never asks for the take: the take is typed there instead, once, after
// the join's Space key, and the clipboard is the person's again.
TEST_F(TextInsertionTest, APasteTheTargetNeverAsksForIsTypedInstead) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto paster = startPaster(0, {"--ignores-paste"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "typed instead"));
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, " of pasted"));
    EXPECT_TRUE(targetShows("typed instead of pasted")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
    EXPECT_EQ(targetText(), "typed instead of pasted");
}

// A window that handles the paste keystroke at once but reads the clipboard seconds later (as
// Firefox on a busy core does): whatever became of the take, that late read never gets the person's
// clipboard, which every other client still gets.
TEST_F(TextInsertionTest, AReadLongAfterThePasteKeystrokeNeverGetsThePersonsClipboard) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto paster = startPaster(0, {"--late-ms", "4000"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "read late"));
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
    ASSERT_TRUE(pumpUntil([&] { return !readFile(dir.path() / "text.reads").empty(); }, 15s));
    const auto reads = readFile(dir.path() / "text.reads");
    EXPECT_TRUE(reads == "\n" || reads == "read late\n") << reads;
    EXPECT_EQ(targetText().find("before"), std::string::npos) << targetText();
}

// A window that fetches the take once to show it and again when the person confirms (as
// xfce4-terminal's paste dialog does) gets the take both times, never the person's clipboard.
TEST_F(TextInsertionTest, AWindowThatFetchesAgainToConfirmGetsTheTakeBothTimes) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto paster = startPaster(0, {"--confirms-ms", "2000"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "line one\nline two"));
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
    EXPECT_TRUE(targetShows("line one\nline two", 15s)) << targetText();
    EXPECT_EQ(readFile(dir.path() / "text.reads"), "shown line one\nline two\nline one\nline two\n");
}

// A take belongs to the window it was spoken in, not to its application: spoken into one window of
// a process while the person is in another window of it, it goes nowhere and is kept for Paste
// Previous Dictation; once that window (not the process's topmost one) is active again, it lands there.
TEST_F(TextInsertionTest, ATakeGoesOnlyIntoTheWindowItWasSpokenInNotAnotherOfItsApplication) {
    auto target = e2e::Subprocess::start({"env", "-u", "AT_SPI_BUS_ADDRESS", targetProgram, "target", "--out",
                                          (dir.path() / "text").string(), "--second-window"});
    ASSERT_TRUE(target.has_value());
    const auto windowNamed = [](const std::string& pattern) {
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", pattern});
        return found.output.substr(0, found.output.find('\n'));
    };
    const std::string first = windowNamed("^Insertion target$");
    const std::string second = windowNamed("^Insertion target 2$");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const auto activeIs = [this](const std::string& window) {
        return pumpUntil([&] {
            const auto active = e2e::run({"xdotool", "getactivewindow"}).output;
            return active.substr(0, active.find('\n')) == window;
        });
    };
    e2e::run({"xdotool", "windowactivate", "--sync", second});
    ASSERT_TRUE(activeIs(second));
    const auto coordinator = TextInsertion::sharedCoordinator();
    std::vector<std::string> kept;
    coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    coordinator->setSpokenInto([&] { return ClipboardInsertionCoordinator::Spoken{std::stoull(first), std::nullopt}; });
    struct Reset {
        std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
        ~Reset() {
            coordinator->setOnGiveUp({});
            coordinator->setSpokenInto({});
        }
    } reset{coordinator};

    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "spoken into the first"));
    EXPECT_EQ(kept, std::vector<std::string>{"spoken into the first"});
    ASSERT_TRUE(X11ActiveWindowWatcher::activateWindow(std::stoul(first), target->pid()));
    ASSERT_TRUE(activeIs(first));
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "spoken into the first"));
    EXPECT_TRUE(targetShows("spoken into the first")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "text.2")) << "the other window got " << readFile(dir.path() / "text.2");
}

// A take waiting behind an owed paste belongs to the window it was spoken in. The person moves to
// another window before its turn (the take before it fetched late, or given up on while its target
// hangs, and so kept too): the waiting take lands nowhere and is kept for Paste Previous Dictation;
// pasted again from its own window, it lands there, after the take before it where that one landed.
TEST_F(TextInsertionTest, AWaitingTakeNeverGoesIntoAnotherWindow) {
    for (const bool givenUp : {false, true}) {
        SCOPED_TRACE(givenUp ? "the take before is given up on" : "the take before is fetched after the switch");
        std::filesystem::remove(dir.path() / "text");
        std::filesystem::remove(dir.path() / "other");
        auto owner = ownRichClipboard();
        const auto before = dumpClipboard();
        auto target = startTarget({});
        const std::string targetWindow = e2e::run({"xdotool", "getactivewindow"}).output;
        const auto coordinator = TextInsertion::sharedCoordinator();
        std::vector<std::string> kept;
        coordinator->setGiveUpAfter(givenUp ? 2 : ClipboardInsertionCoordinator::defaultGiveUpAfter);
        coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
        struct Reset {
            std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
            ~Reset() {
                coordinator->setGiveUpAfter(ClipboardInsertionCoordinator::defaultGiveUpAfter);
                coordinator->setOnGiveUp({});
            }
        } reset{coordinator};
        ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);  // busy: the second take has to wait
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "first take "));
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "second take"));
        // Another application's window takes the keyboard.
        auto other = e2e::Subprocess::start({selectionClient, "paster", "--out", (dir.path() / "other").string()});
        ASSERT_TRUE(other.has_value());
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Selection client"});
        const std::string otherWindow = found.output.substr(0, found.output.find('\n'));
        e2e::run({"xdotool", "windowactivate", "--sync", otherWindow});
        if (!givenUp) {
            ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);  // it fetches the first take now
        }
        ASSERT_TRUE(pumpUntil([&] { return !coordinator->hasPendingRestore(); }, 15s));
        EXPECT_EQ(kept, givenUp ? (std::vector<std::string>{"first take ", "second take"})
                                : std::vector<std::string>{"second take"});
        EXPECT_EQ(dumpClipboard(), before);
        // Back in its own window, the person pastes the kept take again.
        e2e::run({"xdotool", "windowactivate", "--sync", targetWindow.substr(0, targetWindow.find('\n'))});
        pumpFor(200ms);
        if (givenUp) {
            ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);  // its late paste reads nothing: the take is kept
        } else {
            EXPECT_TRUE(targetShows("first take ")) << targetText();
        }
        EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "second take"));
        EXPECT_TRUE(targetShows(givenUp ? "second take" : "first take second take")) << targetText();
        ASSERT_TRUE(restoreDone());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "other")) << "the other window got " << readFile(dir.path() / "other");
        EXPECT_EQ(dumpClipboard(), before);
    }
}

// A target hung past the give-up: the waiting ends (everybody else reads the person's contents,
// the text is kept and offered again), and the target's pending paste, when it wakes, gets neither
// the dictation (it is kept: it must not land twice) nor the person's contents; a take after it
// lands alone.
TEST_F(TextInsertionTest, ATargetHungPastTheGiveUpGetsNothingWhenItWakes) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({});
    const auto coordinator = TextInsertion::sharedCoordinator();
    std::vector<std::string> offered;
    coordinator->setGiveUpAfter(1);
    coordinator->setOnGiveUp([&](const std::string& text) { offered.push_back(text); });
    struct Reset {
        std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
        ~Reset() {
            coordinator->setGiveUpAfter(ClipboardInsertionCoordinator::defaultGiveUpAfter);
            coordinator->setOnGiveUp({});
        }
    } reset{coordinator};
    ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "hung past the give-up"));
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->hasPendingRestore(); }, 10s));
    EXPECT_EQ(offered, std::vector<std::string>{"hung past the give-up"});
    EXPECT_EQ(dumpClipboard(), before);
    ASSERT_EQ(::kill(target.pid(), SIGCONT), 0);
    // Its pending paste is handled before the next take, as the person would see it: it got nothing.
    ASSERT_TRUE(pumpUntil([&] { return readFile(dir.path() / "text.pastes") == "1"; }, 10s));
    EXPECT_EQ(targetText(), "");
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "after it woke"));
    EXPECT_TRUE(targetShows("after it woke")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

// A Qt window whose Ctrl+V is no paste (it means something else there, asks for nothing and does
// not say it handled the key): each take's turn ends once its keystroke has settled, so the next
// take is not held up, but none counts as in. At the give-up each is kept and said, in the order
// spoken, and the person's own Ctrl+Shift+V there afterwards pastes what they had copied.
TEST_F(TextInsertionTest, TakesIntoAWindowWhosePasteKeyIsNoPasteAreKeptAndThePersonsPasteGetsTheirs) {
    test::LogCapture logs;
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({"--paste-key-elsewhere"});
    const auto coordinator = TextInsertion::sharedCoordinator();
    std::vector<std::string> kept;
    // Past the moment a first read may come after its keystroke, so the person's paste below is
    // theirs by its time.
    coordinator->setGiveUpAfter(6);
    coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    struct Reset {
        std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
        ~Reset() {
            coordinator->setGiveUpAfter(ClipboardInsertionCoordinator::defaultGiveUpAfter);
            coordinator->setOnGiveUp({});
        }
    } reset{coordinator};
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "first take "));
    EXPECT_TRUE(kept.empty()) << "the turn ended only with the give-up";
    EXPECT_TRUE(pumpUntil([&] { return readFile(dir.path() / "text.ctrl-v") == "1"; })) << "the keystroke never came";
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "second take"));
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->hasPendingRestore(); }, 30s));
    EXPECT_EQ(kept, (std::vector<std::string>{"first take ", "second take"}));
    EXPECT_EQ(saidTimes(logs, "did not fetch the dictation"), 2u);
    EXPECT_EQ(targetText(), "");
    EXPECT_EQ(dumpClipboard(), before);
    e2e::run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+v"});
    EXPECT_TRUE(targetShows("plain before")) << targetText();
    EXPECT_EQ(dumpClipboard(), before);
}

// A take that waited its turn while somebody copied an image whose owner hands it over late: the
// reading is not whole, so the person's copy stays with its owner untouched and the take is
// typed; the interface keeps running meanwhile.
TEST_F(TextInsertionTest, AWaitingTakeLeavesASlowImageOwnersClipboardWholeAndIsTyped) {
    test::LogCapture logs;
    auto owner = ownRichClipboard();
    auto target = startTarget({"--delay-ms", "800"});
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, "first take "));
    auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
    auto second = std::async(std::launch::async, [inserter] { return inserter->insert("second take", {}); });
    ASSERT_TRUE(pumpUntil([&] { return second.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(TextInsertion::sharedCoordinator()->hasPendingRestore());
    auto slow = e2e::Subprocess::start({selectionClient, "slow-owner", "--png-delay-ms", "1500"}, {.captureOutput = true});
    ASSERT_TRUE(slow.has_value());
    ASSERT_TRUE(pumpUntil([&] {
        (void)slow->waitFor(20ms);  // collects its output
        return slow->output().find("owning") != std::string::npos;
    }));
    const auto slowOwner = clipboardOwner();
    // The waiting take's reading asks for the image, which comes only after the reading has given
    // up. Turns of the main thread that see the question asked and the reading not yet ended ran
    // while the reading was under way; a main thread waiting on it would take none.
    int turnsWhileReading = 0;
    EXPECT_TRUE(pumpUntil([&] {
        const bool ended = !writersOf(logs, "did not hand over image/png").empty();
        (void)slow->waitFor(5ms);  // collects its output
        if (!ended && slow->output().find("asked image/png") != std::string::npos) ++turnsWhileReading;
        return !TextInsertion::sharedCoordinator()->hasPendingRestore();
    }, 15s));
    const auto readers = writersOf(logs, "did not hand over image/png");
    ASSERT_FALSE(readers.empty()) << "no reading gave up on the image\n" << logs.all();
    for (const auto reader : readers)
        EXPECT_NE(reader, spdlog::details::os::thread_id()) << "the main thread read the clipboard";
    EXPECT_GT(turnsWhileReading, 0) << "the main thread waited for the reading";
    EXPECT_TRUE(pumpUntil([&] { return targetText().find("second take") != std::string::npos; })) << targetText();
    EXPECT_EQ(clipboardOwner(), slowOwner) << "a clipboard that could not be read whole was taken";
    const auto dump = dumpClipboard();
    EXPECT_NE(dump.find("image/png 89504e470d0a1a0a010203"), std::string::npos) << dump;
}

// The person's keys are never released for them: a paste that comes while they hold a key (a new
// press of a modifier dictation key) waits for the release, and the key stays down until they let
// go. A paste that comes while another client holds the keyboard (an open menu) waits for the
// grab to end and lands there, and the next two takes land after it, in order.
TEST_F(TextInsertionTest, APasteWaitsForAHeldKeyAndForAnotherClientsGrab) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({});
    test::LogCapture logs;
    const auto insertLater = [](const std::string& text) {
        auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
        return std::async(std::launch::async, [inserter, text] { return inserter->insert(text, {}); });
    };

    e2e::run({"xdotool", "keydown", "Control_R"});
    auto held = insertLater("held");
    EXPECT_TRUE(pumpUntil([&] { return saidTimes(logs, "the person holds a key down") > 0; }));
    EXPECT_EQ(e2e::run({selectionClient, "key-down", "Control_R"}).output, "down\n")
        << "the person's key was released for them";
    EXPECT_EQ(targetText(), "");
    e2e::run({"xdotool", "keyup", "Control_R"});
    EXPECT_TRUE(targetShows("held"));
    pumpUntil([&] { return held.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(held.get());

    // A window the window manager does not manage, so the target keeps the focus, like a menu.
    QWidget menu(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::Tool);
    menu.setAttribute(Qt::WA_ShowWithoutActivating);
    menu.setGeometry(0, 0, 40, 40);
    menu.show();
    ASSERT_TRUE(pumpUntil([&] { return menu.windowHandle() != nullptr && menu.windowHandle()->isExposed(); }));
    ASSERT_TRUE(menu.windowHandle()->setKeyboardGrabEnabled(true));
    auto grabbed = insertLater(" grabbed");
    EXPECT_TRUE(pumpUntil([&] { return saidTimes(logs, "another client holds the keyboard") > 0; }));
    EXPECT_EQ(targetText(), "held");
    menu.windowHandle()->setKeyboardGrabEnabled(false);
    menu.hide();
    EXPECT_TRUE(targetShows("held grabbed"));
    pumpUntil([&] { return grabbed.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(grabbed.get());
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, " two"));
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, " three"));
    EXPECT_TRUE(targetShows("held grabbed two three")) << targetText();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(dumpClipboard(), before);
}

// Quitting while a paste waits for another client's grab (an open menu): the take is named as not
// pasted, and so are the takes kept for Paste Previous Dictation and never pasted; none of them
// goes in once the grab ends, and the log counts them without their words.
TEST_F(TextInsertionTest, QuittingWhileAPasteWaitsForAGrabNamesItAndTheKeptTakes) {
    auto owner = ownRichClipboard();
    const auto before = dumpClipboard();
    auto target = startTarget({});
    test::LogCapture logs;
    QWidget menu(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::Tool);
    menu.setAttribute(Qt::WA_ShowWithoutActivating);
    menu.setGeometry(0, 0, 40, 40);
    menu.show();
    ASSERT_TRUE(pumpUntil([&] { return menu.windowHandle() != nullptr && menu.windowHandle()->isExposed(); }));
    ASSERT_TRUE(menu.windowHandle()->setKeyboardGrabEnabled(true));
    auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
    auto grabbed = std::async(std::launch::async, [inserter] { return inserter->insert("held off by a grab", {}); });
    ASSERT_TRUE(pumpUntil([&] { return saidTimes(logs, "another client holds the keyboard") > 0; }));

    const QString said = finishAtQuitReadingTheNotice(DictationAtQuit::nothingLost,
                                                      TextInsertion::KeptAtQuit{{"kept earlier"}, {}, {"on disk"}});
    EXPECT_TRUE(said.contains(QString::fromUtf8("Not pasted before Quorlane quit, and lost: \u201Cheld off by a grab\u201D.")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8(
        "Kept for Paste Previous Dictation and never pasted, and lost when Quorlane quits: \u201Ckept earlier\u201D.")))
        << said.toStdString();
    // A take whose record is on disk is not lost: the next launch gives it back.
    EXPECT_TRUE(said.contains(QString::fromUtf8("Quorlane gives them back when it starts again: \u201Con disk\u201D.")))
        << said.toStdString();
    const std::string logged = logs.all();
    EXPECT_NE(logged.find("said at quit: the quit notice (2 dictation(s) lost, 2 not pasted, 1 kept for the next launch"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("held off by a grab"), std::string::npos) << logged;
    ASSERT_TRUE(pumpUntil([&] { return grabbed.wait_for(0s) == std::future_status::ready; }));

    menu.windowHandle()->setKeyboardGrabEnabled(false);
    menu.hide();
    // Nothing goes in after the grab: a take the target would show is typed within a moment of
    // this one, which goes through the desktop as the person's own keys do.
    e2e::run({"xdotool", "type", "--delay", "0", "x"});
    EXPECT_TRUE(targetShows("x")) << targetText();
    EXPECT_EQ(dumpClipboard(), before);
}

// A take typed key by key (the clipboard's owner does not answer) is asked at its instant as the
// paste keystroke is: while another client holds the keyboard (a popup menu, whose letters would
// choose its items) it waits. A menu that lets go within the wait gets no key, and the take lands
// once after it; one that holds on past the wait gets no key either: the take is typed nowhere,
// kept once and said, and pasted again once the menu is gone it lands once.
TEST_F(TextInsertionTest, ATypedTakeWaitsForAnotherClientsGrabAndIsKeptWhenItOutlastsTheWait) {
    auto frozen = e2e::Subprocess::start({targetProgram, "frozen"}, {.captureOutput = true});
    ASSERT_TRUE(frozen.has_value());
    pumpFor(700ms);  // the owner has taken the clipboard and stopped answering
    auto target = startTarget({});
    std::vector<std::string> kept;
    TextInsertion::sharedCoordinator()->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    struct Case {
        const char* name;
        std::optional<int> holdMs;  // none: held past the wait
        std::string take;
        std::string shown;
        std::vector<std::string> kept;
    };
    int menus = 0;
    for (const auto& [name, holdMs, take, shown, keptNow] :
         {Case{"a menu that closes within the wait", 1500, "first", "first", {}},
          Case{"a menu that stays open", std::nullopt, " second", "first", {" second"}}}) {
        SCOPED_TRACE(name);
        const auto keys = dir.path() / ("menu-keys-" + std::to_string(++menus));
        std::vector<std::string> argv{selectionClient, "menu", "--out", keys.string()};
        if (holdMs) argv.insert(argv.end(), {"--hold-ms", std::to_string(*holdMs)});
        auto menu = e2e::Subprocess::start(argv, {.captureOutput = true});
        ASSERT_TRUE(menu.has_value());
        ASSERT_TRUE(pumpUntil([&] {
            (void)menu->waitFor(20ms);  // collects its output
            return menu->output().find("grabbed") != std::string::npos;
        }));
        test::LogCapture logs;
        kept.clear();
        if (!holdMs) {
            // While the take waits for the menu, the program still answers: its typing holds
            // nothing of the thread the tray, the settings and the accessibility bus answer on.
            auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
            auto waiting = std::async(std::launch::async, [inserter, take] { return inserter->insert(take, {}); });
            ASSERT_TRUE(pumpUntil([] { return TextInsertion::sharedCoordinator()->hasPendingRestore(); }));
            bool answered = false;
            QTimer::singleShot(0, QCoreApplication::instance(), [&] { answered = true; });
            EXPECT_TRUE(pumpUntil([&] { return answered; }));
            EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the take did not wait for the menu";
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(pumpUntil([&] { return waiting.wait_for(0s) == std::future_status::ready; }, 30s));
            EXPECT_TRUE(waiting.get());
        } else {
            EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, take));
        }
        EXPECT_TRUE(targetShows(shown)) << targetText();
        EXPECT_EQ(kept, keptNow);
        EXPECT_EQ(saidTimes(logs, "another client held the keyboard (a menu) for 10 s, so the take was not typed; it is "
                                  "kept for Paste Previous Dictation"),
                  keptNow.size());
        EXPECT_EQ(readFile(keys), "") << "keys went into the menu";
        (void)menu->waitFor(20ms);
        if (holdMs) {
            EXPECT_NE(menu->output().find("released"), std::string::npos) << "typed before the menu let go";
        }
    }
    // The person pastes it again once the menu is gone.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, kept.front()));
    EXPECT_TRUE(targetShows("first second")) << targetText();
    pumpFor(300ms);
    EXPECT_EQ(targetText(), "first second") << "it landed more than once";

    // A menu of our own is known to be open before its grab may have reached the X server: the
    // take is kept at once and none of its letters choose an item.
    QMenu ours;
    bool chosen = false;
    QObject::connect(ours.addAction(QStringLiteral("t item")), &QAction::triggered, [&] { chosen = true; });
    ours.popup(QPoint(0, 0));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activePopupWidget() == &ours; }));
    test::LogCapture logs;
    kept.clear();
    EXPECT_TRUE(insert(InjectStrategy::pasteAndRestore, " third"));
    EXPECT_EQ(kept, std::vector<std::string>{" third"});
    EXPECT_EQ(saidTimes(logs, "a menu of Quorlane's held the keyboard"), 1u);
    ours.close();
    pumpFor(200ms);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(targetText(), "first second");
    TextInsertion::sharedCoordinator()->setOnGiveUp({});
}

// Quitting while a typed take waits for another client's grab: the quit waits no longer than its
// bound, says on screen that the take was still being typed (never drops it unsaid), and no key of
// it goes afterwards, not even once the grab has ended.
TEST_F(TextInsertionTest, QuittingWhileATakeWaitsToBeTypedSaysSoAndTypesNothingAfter) {
    auto frozen = e2e::Subprocess::start({targetProgram, "frozen"}, {.captureOutput = true});
    ASSERT_TRUE(frozen.has_value());
    pumpFor(700ms);  // the owner has taken the clipboard and stopped answering
    auto target = startTarget({});
    const auto keys = dir.path() / "menu-keys";
    auto menu = e2e::Subprocess::start({selectionClient, "menu", "--out", keys.string(), "--hold-ms", "3000"},
                                       {.captureOutput = true});
    ASSERT_TRUE(menu.has_value());
    ASSERT_TRUE(pumpUntil([&] {
        (void)menu->waitFor(20ms);  // collects its output
        return menu->output().find("grabbed") != std::string::npos;
    }));
    auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
    auto waiting = std::async(std::launch::async, [inserter] { return inserter->insert("still waiting", {}); });
    ASSERT_TRUE(pumpUntil([] { return TextInsertion::sharedCoordinator()->hasPendingRestore(); }));
    test::LogCapture logs;
    const QString said = finishAtQuitReadingTheNotice();
    EXPECT_TRUE(said.contains(QStringLiteral("Still being typed when Quorlane quit"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("still waiting"))) << said.toStdString();
    EXPECT_EQ(saidTimes(logs, "1 still being typed"), 1u);
    EXPECT_TRUE(pumpUntil([&] { return waiting.wait_for(0s) == std::future_status::ready; }, 15s));
    EXPECT_FALSE(waiting.get()) << "a take the quit cut off counts as not inserted";
    ASSERT_TRUE(pumpUntil(
        [&] {
            (void)menu->waitFor(20ms);
            return menu->output().find("released") != std::string::npos;
        },
        10s));
    pumpFor(500ms);  // a key sent after the release would have come by now
    EXPECT_EQ(targetText(), "") << "typed after the quit";
    EXPECT_EQ(readFile(keys), "") << "keys went into the menu";
}

TEST_F(TextInsertionTest, AccessibilityReplacesTheSelection) {
    auto target = startTarget({"--text", "hello world", "--select", "6,11"});
    pumpFor(500ms);  // the target registers with the accessibility bus
    EXPECT_TRUE(insert(InjectStrategy::accessibility, "there"));
    EXPECT_TRUE(targetShows("hello there")) << targetText();
    EXPECT_FALSE(TextInsertion::sharedCoordinator()->hasPendingRestore());  // no paste was needed
}

// "Insert directly" of takes with letters outside ASCII into a Qt field: the field holds each take
// exactly in place of the selection, nothing after it (Qt's bridge cuts the inserted text to the
// length it is sent, in UTF-16 units: a length in bytes left stray characters behind the take).
TEST_F(TextInsertionTest, AccessibilityPutsTakesOutsideAsciiInExactly) {
    for (const std::string take : {"café naïve", "Привет мир", "emoji 😀 ok"}) {
        SCOPED_TRACE(take);
        std::filesystem::remove(dir.path() / "text");
        auto target = startTarget({"--text", "hello world!", "--select", "6,11"});
        pumpFor(500ms);  // the target registers with the accessibility bus
        EXPECT_TRUE(insert(InjectStrategy::accessibility, take));
        EXPECT_FALSE(TextInsertion::sharedCoordinator()->hasPendingRestore());  // not pasted
        EXPECT_TRUE(targetShows("hello " + take + "!")) << targetText();
    }
}

// An element that answers yes to the accessible edit and keeps its text as it was (a Firefox
// page does): the take arrives by the paste, once, in place of the selection where there is one.
TEST_F(TextInsertionTest, AnElementThatKeepsItsTextGetsTheTakeByThePaste) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string expected;
    };
    for (const auto& [name, options, expected] :
         {Case{"at the caret", {"--deaf"}, "by the paste"},
          Case{"over a selection", {"--deaf", "--text", "hello world", "--select", "6,11"}, "hello by the paste"}}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(dir.path() / "text");
        auto target = startTarget(options);
        pumpFor(500ms);  // the target registers with the accessibility bus
        EXPECT_TRUE(insert(InjectStrategy::accessibility, "by the paste"));
        EXPECT_TRUE(targetShows(expected)) << targetText();
        ASSERT_TRUE(restoreDone());
        pumpFor(300ms);  // a second copy would come now
        EXPECT_EQ(targetText(), expected);
    }
}

// The accessibility strategy with a bus that never answers (a socket that takes the connection
// and says nothing, a bus daemon stopped): the take ends and its text arrives by the paste.
// The process's AT-SPI client connects once; each case runs in a test process of its own.
class SilentAccessibilityBusInsertion : public TextInsertionTest,
                                        public ::testing::WithParamInterface<e2e::SilentBus::Kind> {};

TEST_P(SilentAccessibilityBusInsertion, TheTextArrivesByThePaste) {
    std::string problem;
    auto silent = e2e::SilentBus::start(GetParam(), problem);
    ASSERT_TRUE(silent) << problem;
    ::setenv("AT_SPI_BUS_ADDRESS", silent->address().c_str(), 1);
    auto target = startTarget({});
    auto inserter = TextInsertion::makeInserter(InjectStrategy::accessibility);
    auto done = std::async(std::launch::async, [inserter] { return inserter->insert("by the paste", {}); });
    ASSERT_TRUE(pumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 20s))
        << "the take waits on the silent bus";
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(targetShows("by the paste")) << targetText();
    ::unsetenv("AT_SPI_BUS_ADDRESS");
}

INSTANTIATE_TEST_SUITE_P(Buses, SilentAccessibilityBusInsertion,
                         ::testing::Values(e2e::SilentBus::Kind::acceptingSocket, e2e::SilentBus::Kind::stoppedDaemon),
                         [](const ::testing::TestParamInfo<e2e::SilentBus::Kind>& bus) {
                             return std::string(bus.param == e2e::SilentBus::Kind::acceptingSocket ? "AcceptingSocket"
                                                                                                     : "StoppedDaemon");
                         });

}  // namespace app_TextInsertionTests
using namespace app_TextInsertionTests;
}  // namespace quorlane
