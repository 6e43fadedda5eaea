// The person's keyboard stays theirs while a take goes in: a take typed key by key (the clipboard's
// owner does not answer) or pasted waits while a key of theirs is down or they are typing, and a
// take is typed only when every key it types is text. The person is played by xdotool, whose keys
// reach the X server as a person's do.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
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
namespace app_PersonKeyboardInsertionTests {

using namespace std::chrono_literals;

const std::string targetProgram = QUORLANE_INSERTION_TARGET;
const std::string selectionClient = QUORLANE_SELECTION_CLIENT;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t saidTimes(const test::LogCapture& logs, const std::string& part) {
    const auto said = logs.messages("stt.inject");
    return static_cast<std::size_t>(std::ranges::count_if(said, [&](const auto& m) { return m.find(part) != std::string::npos; }));
}

// A sentence long enough that typing it takes many keys: every one must be text.
std::string longTake() {
    std::string take;
    while (take.size() < 400) take += "the quick brown fox saves all its notes ";
    return take;
}

class PersonKeyboardInsertionTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        test::qtApplication();
        // The owner of the person's keyboard hears their keys from the program's start on, as the
        // tray's does (it makes the witness at start): a key before it listened is not known.
        (void)TextInsertion::witness();
    }

    void TearDown() override {
        // No key of the person's stays down for the next test.
        e2e::run({"xdotool", "keyup", "Control_L"});
        TextInsertion::sharedCoordinator()->setOnGiveUp({});
    }

    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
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

    // A clipboard owner that never answers: takes are typed key by key.
    void freezeClipboard() {
        auto frozen = e2e::Subprocess::start({targetProgram, "frozen"}, {.captureOutput = true});
        ASSERT_TRUE(frozen.has_value());
        frozen_.emplace(std::move(*frozen));
        ASSERT_TRUE(pumpUntil([&] {
            (void)frozen_->waitFor(5ms);  // collects its output
            return frozen_->output().find("frozen") != std::string::npos;
        }));
    }

    // A Qt line edit that writes its text to a file and counts Ctrl+S, active.
    e2e::Subprocess startTarget() {
        auto process = e2e::Subprocess::start({"env", "-u", "AT_SPI_BUS_ADDRESS", targetProgram, "target", "--out",
                                               (dir.path() / "text").string()});
        EXPECT_TRUE(process.has_value());
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Insertion target"});
        const std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_FALSE(window.empty()) << found.error;
        e2e::run({"xdotool", "windowactivate", "--sync", window});
        pumpFor(200ms);
        return std::move(*process);
    }

    std::future<bool> insertLater(const std::string& text) {
        auto inserter = TextInsertion::makeInserter(InjectStrategy::pasteAndRestore);
        return std::async(std::launch::async, [inserter, text] { return inserter->insert(text, {}); });
    }

    bool answered(std::future<bool>& done) {
        return pumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 30s) && done.get();
    }

    std::string targetText() { return readFile(dir.path() / "text"); }
    std::string saves() { return readFile(dir.path() / "text.saves"); }

    test::TempDir dir;

private:
    std::optional<e2e::Subprocess> frozen_;
};

// The person holds Ctrl (the start of Ctrl+S) while a long take is due to be typed: no key of the
// take goes while it is down, so none becomes a shortcut (select all, save); once they let go the
// take is typed, exactly.
TEST_F(PersonKeyboardInsertionTest, ATypedTakeWaitsWhileThePersonHoldsCtrl) {
    ASSERT_NO_FATAL_FAILURE(freezeClipboard());
    auto target = startTarget();
    test::LogCapture logs;
    e2e::run({"xdotool", "keydown", "Control_L"});
    const auto take = longTake();
    auto done = insertLater(take);
    ASSERT_TRUE(pumpUntil([&] { return saidTimes(logs, "typing pauses after 0 of") > 0; })) << logs.all();
    pumpFor(300ms);
    EXPECT_EQ(targetText(), "") << "a key of the take went while Ctrl was held";
    e2e::run({"xdotool", "keyup", "Control_L"});
    EXPECT_TRUE(answered(done));
    EXPECT_TRUE(pumpUntil([&] { return targetText() == take; })) << "'" << targetText() << "'";
    EXPECT_EQ(saves(), "") << "a letter of the take became Ctrl+S";
}

// The same in a GTK editor (mousepad), where Ctrl with the take's letters would select all, save,
// search: the document holds exactly the take once the person let go.
TEST_F(PersonKeyboardInsertionTest, ATypedTakeIntoMousepadWaitsWhileThePersonHoldsCtrl) {
    if (e2e::run({"sh", "-c", "command -v mousepad"}).exitCode != 0) GTEST_SKIP() << "mousepad is not installed";
    ASSERT_NO_FATAL_FAILURE(freezeClipboard());
    const auto file = dir.path() / "document.txt";
    {
        std::ofstream empty(file);
    }
    auto mousepad = e2e::Subprocess::start({"env", "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                            "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                            "XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
                                            "GSETTINGS_BACKEND=memory", "mousepad", file.string()},
                                           {.captureOutput = false, .quiet = true});
    ASSERT_TRUE(mousepad.has_value());
    const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "document.txt"}, 30s);
    const std::string window = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(window.empty()) << found.error;
    e2e::run({"xdotool", "windowactivate", "--sync", window});
    pumpFor(500ms);
    test::LogCapture logs;
    e2e::run({"xdotool", "keydown", "Control_L"});
    const auto take = longTake();
    auto done = insertLater(take);
    ASSERT_TRUE(pumpUntil([&] { return saidTimes(logs, "typing pauses after 0 of") > 0; })) << logs.all();
    pumpFor(250ms);
    e2e::run({"xdotool", "keyup", "Control_L"});
    EXPECT_TRUE(answered(done));
    pumpFor(700ms);  // the person's own save, once the take is in
    e2e::run({"xdotool", "key", "ctrl+s"});
    EXPECT_TRUE(pumpUntil([&] { return readFile(file) == take || readFile(file) == take + "\n"; }, 20s))
        << "'" << readFile(file) << "'";
}

// A key held past the wait (a stuck key, a person leaning on Ctrl): the typing does not wait for
// ever. No key of the take goes; it is kept for Paste Previous Dictation and the log says how many
// characters went.
TEST_F(PersonKeyboardInsertionTest, ATypedTakeHeldOffPastTheWaitIsKept) {
    ASSERT_NO_FATAL_FAILURE(freezeClipboard());
    auto target = startTarget();
    std::vector<std::string> kept;
    TextInsertion::sharedCoordinator()->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    test::LogCapture logs;
    e2e::run({"xdotool", "keydown", "Control_L"});
    auto done = insertLater("held off for good");
    EXPECT_TRUE(answered(done)) << "a kept take is not a failure to type";
    e2e::run({"xdotool", "keyup", "Control_L"});
    EXPECT_EQ(kept, std::vector<std::string>{"held off for good"});
    EXPECT_EQ(saidTimes(logs, "so typing stopped after 0 of 17 characters and the rest is kept"), 1u) << logs.all();
    pumpFor(300ms);
    EXPECT_EQ(targetText(), "");
}

// The person types a word while a take comes: the take waits until they pause and then goes in
// after their word, never inside it. Typed and pasted alike.
TEST_F(PersonKeyboardInsertionTest, ATakeWaitsUntilThePersonStopsTyping) {
    struct Case {
        const char* name;
        bool frozenClipboard;
        std::string take;
    };
    for (const auto& [name, frozenClipboard, take] :
         {Case{"pasted", false, "Pasted take."}, Case{"typed", true, "Typed take."}}) {
        SCOPED_TRACE(name);
        if (frozenClipboard) {
            ASSERT_NO_FATAL_FAILURE(freezeClipboard());
        }
        auto target = startTarget();
        const std::string word = "zqmix wording";
        // At a pace a person types, each key well within a typing pause of the one before.
        auto person = std::async(std::launch::async, [&] { return e2e::run({"xdotool", "type", "--delay", "150", word}); });
        ASSERT_TRUE(pumpUntil([&] { return !targetText().empty(); })) << "the person's first key did not arrive";
        auto done = insertLater(take);
        EXPECT_TRUE(answered(done));
        pumpUntil([&] { return person.wait_for(0s) == std::future_status::ready; });
        EXPECT_TRUE(pumpUntil([&] { return targetText() == word + take; })) << "'" << targetText() << "'";
        target.stop();
        std::filesystem::remove(dir.path() / "text");
    }
}

// A take that cannot be pasted is typed only when every key it types is text: a line break would
// be a Return that runs a prompt's command or submits a field, a tab moves the focus on. Such a
// take is kept for Paste Previous Dictation and said; none of its keys goes.
TEST_F(PersonKeyboardInsertionTest, ATakeHoldingALineBreakOrATabIsKeptNotTyped) {
    ASSERT_NO_FATAL_FAILURE(freezeClipboard());
    auto target = startTarget();
    std::vector<std::string> kept;
    TextInsertion::sharedCoordinator()->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    test::LogCapture logs;
    const std::vector<std::string> takes{"echo gone > file\nmore words", "a\tcolumn"};
    for (const auto& take : takes) {
        auto done = insertLater(take);
        EXPECT_TRUE(answered(done)) << "a kept take is not a failure to type";
    }
    EXPECT_EQ(kept, takes);
    EXPECT_EQ(saidTimes(logs, "holds a line break, a tab or an escape"), takes.size()) << logs.all();
    pumpFor(300ms);
    EXPECT_EQ(targetText(), "") << "a key of a kept take went";
    // A take of plain words still goes in.
    auto plain = insertLater("plain words");
    EXPECT_TRUE(answered(plain));
    EXPECT_TRUE(pumpUntil([&] { return targetText() == "plain words"; })) << "'" << targetText() << "'";
}

// xterm pastes PRIMARY (Shift+Insert): a clipboard owner that does not answer is no reason to keep
// its take. The take goes to PRIMARY alone and the clipboard stays with its owner.
TEST_F(PersonKeyboardInsertionTest, AnXtermGetsItsTakePastAHungClipboardOwner) {
    if (e2e::run({"sh", "-c", "command -v xterm"}).exitCode != 0) GTEST_SKIP() << "xterm is not installed";
    ASSERT_NO_FATAL_FAILURE(freezeClipboard());
    const auto owner = e2e::run({selectionClient, "owner"}).output;
    const auto file = dir.path() / "cat.txt";
    auto xterm = e2e::Subprocess::start({"xterm", "-title", "Dictation xterm", "-e", "sh", "-c", "cat > " + file.string()});
    ASSERT_TRUE(xterm.has_value());
    const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Dictation xterm"});
    const std::string window = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(window.empty()) << found.error;
    e2e::run({"xdotool", "windowactivate", "--sync", window});
    pumpFor(300ms);
    std::vector<std::string> kept;
    TextInsertion::sharedCoordinator()->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    auto done = insertLater("echo pasted past a hung owner");
    EXPECT_TRUE(answered(done));
    ASSERT_TRUE(pumpUntil([] { return !TextInsertion::sharedCoordinator()->hasPendingRestore(); }, 20s));
    pumpFor(700ms);  // the person's pause after the program's keys is over
    e2e::run({"xdotool", "key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return readFile(file) == "echo pasted past a hung owner\n"; })) << "'" << readFile(file) << "'";
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(e2e::run({selectionClient, "owner"}).output, owner) << "the clipboard was taken from its owner";
}

// Java's AWT reads a typed key's character in 16 bits: U+1F600 typed arrives as U+F600. A take
// holding such a character is never typed into a Java window: when the paste cannot be used it is
// kept and said; pasted, it arrives whole.
TEST_F(PersonKeyboardInsertionTest, AJavaFieldGetsAnEmojiWholeOrNotAtAll) {
    if (e2e::run({"sh", "-c", "command -v java"}).exitCode != 0) GTEST_SKIP() << "java is not installed";
    const auto source = dir.path() / "Field.java";
    const auto out = dir.path() / "java.txt";
    {
        std::ofstream java(source);
        java << R"(import javax.swing.*;
import javax.swing.event.*;
import java.nio.file.*;
public class Field {
    public static void main(String[] args) {
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame("Java field");
            JTextField field = new JTextField(30);
            field.getDocument().addDocumentListener(new DocumentListener() {
                void write() {
                    try { Files.writeString(Path.of(args[0]), field.getText()); } catch (Exception e) { }
                }
                public void insertUpdate(DocumentEvent e) { write(); }
                public void removeUpdate(DocumentEvent e) { write(); }
                public void changedUpdate(DocumentEvent e) { write(); }
            });
            frame.add(field);
            frame.pack();
            frame.setVisible(true);
        });
    }
}
)";
    }
    const auto startJava = [&] {
        auto java = e2e::Subprocess::start({"java", source.string(), out.string()}, {.captureOutput = true, .quiet = true});
        EXPECT_TRUE(java.has_value());
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Java field"}, 60s);
        const std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_FALSE(window.empty()) << found.error;
        e2e::run({"xdotool", "windowactivate", "--sync", window});
        pumpFor(500ms);
        return std::move(*java);
    };
    const std::string emoji = "Smile \U0001F600 now";
    {
        SCOPED_TRACE("pasted");
        auto java = startJava();
        auto done = insertLater(emoji);
        EXPECT_TRUE(answered(done));
        EXPECT_TRUE(pumpUntil([&] { return readFile(out) == emoji; }, 20s)) << "'" << readFile(out) << "'";
        java.stop();
        std::filesystem::remove(out);
    }
    SCOPED_TRACE("the paste cannot be used");
    ASSERT_NO_FATAL_FAILURE(freezeClipboard());
    auto java = startJava();
    std::vector<std::string> kept;
    TextInsertion::sharedCoordinator()->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    test::LogCapture logs;
    auto done = insertLater(emoji);
    EXPECT_TRUE(answered(done));
    EXPECT_EQ(kept, std::vector<std::string>{emoji});
    EXPECT_EQ(saidTimes(logs, "characters the window would cut short"), 1u) << logs.all();
    // Plain words are still typed there.
    auto plain = insertLater("plain words");
    EXPECT_TRUE(answered(plain));
    EXPECT_TRUE(pumpUntil([&] { return readFile(out) == "plain words"; }, 20s)) << "'" << readFile(out) << "'";
}

}  // namespace app_PersonKeyboardInsertionTests
}  // namespace quorlane
