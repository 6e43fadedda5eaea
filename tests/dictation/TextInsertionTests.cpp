// Clipboard staging, paste and restore on a fake clipboard and a hand-driven timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "base/MainThread.hpp"
#include "dictation/PasteboardInjector.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace dictation_TextInsertionTests {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class FakePasteboard final : public Pasteboard {
public:
    std::uint64_t changeCount() override { return count; }
    PasteboardReading snapshot() override { return {contents, true, std::nullopt}; }
    bool writeString(const std::string& text) override {
        if (refuseWrites) return false;
        contents = {{{"text/plain", bytes(text)}}};
        ++count;
        return true;
    }
    void replaceContents(const PasteboardSnapshot& snapshot) override {
        contents = snapshot;
        ++count;
        ++replacements;
    }
    std::optional<std::uint64_t> destination() override { return into; }
    std::optional<std::uint64_t> focusedWindow() override { return window; }
    bool stage(std::uint64_t take, const std::string& text, const PasteboardReading& others) override {
        if (!writeString(text)) return false;
        othersSee = others.contents;
        staged.push_back(take);
        keysSent = 0;
        return true;
    }
    // The target's fetches are answered in the order the takes were staged.
    bool delivered(std::uint64_t take) override {
        const auto at = std::ranges::find(staged, take);
        return at != staged.end() && static_cast<std::uint64_t>(at - staged.begin()) < fetches.load();
    }
    KeptAtExit keepAfterExit(std::chrono::milliseconds) override {
        ++handedOver;
        return KeptAtExit::kept;
    }
    // Told only where the test has the target tell: how it answers the newest take.
    std::optional<TargetProgress> progress(std::uint64_t take) override {
        if (!tells) return std::nullopt;
        // Early answers tell that it saw the new contents, never that it handled a key.
        const bool handled = answers && !(answersEarly && keysSent > 0);
        return TargetProgress{looks, delivered(take), keystrokeHandled && !delivered(take), handled, answersEarly};
    }
    bool keystrokeSent(std::uint64_t) override {
        ++keysSent;
        keystrokeHandled = handlesKeystrokes;
        return tells;
    }
    void withdraw(std::uint64_t take) override { withdrawn.push_back(take); }

    // Another application copies something.
    void userCopies(const std::string& text) {
        contents = {{{"text/plain", bytes(text)}}};
        ++count;
    }
    std::string text() const {
        if (contents.empty() || !contents[0].contains("text/plain")) return {};
        const auto& b = contents[0].at("text/plain");
        return std::string(b.begin(), b.end());
    }

    PasteboardSnapshot contents;
    // What every application but the paste target reads while a text is staged.
    PasteboardSnapshot othersSee;
    std::optional<std::uint64_t> into;  // the application with the keyboard
    std::optional<std::uint64_t> window;  // its window with the keyboard
    std::vector<std::uint64_t> staged;
    int handedOver = 0;
    std::atomic<std::uint64_t> count = 1;
    std::atomic<std::uint64_t> fetches = 0;  // by the target so far
    int replacements = 0;
    bool refuseWrites = false;
    bool tells = false;              // the target's requests are seen
    std::uint32_t looks = 0;         // its requests since staging
    bool handlesKeystrokes = false;  // it has handled each keystroke (and asked for nothing unless it fetched)
    bool keystrokeHandled = false;
    bool answers = false;  // it tells when it has handled what was sent to it
    bool answersEarly = false;  // its answers come before it has handled the keys read with them
    int keysSent = 0;           // since the latest staging
    std::vector<std::uint64_t> withdrawn;
};

// Scheduled restores, run when the test moves the time on.
struct Timers {
    struct Item {
        double due;
        std::function<void()> action;
    };
    double now = 0;
    std::vector<Item> items;

    void schedule(double seconds, std::function<void()> action) { items.push_back({now + seconds, std::move(action)}); }
    void advance(double seconds) {
        const double end = now + seconds;
        for (;;) {
            auto next = std::min_element(items.begin(), items.end(),
                                         [](const Item& a, const Item& b) { return a.due < b.due; });
            if (next == items.end() || next->due > end + 1e-9) break;
            now = next->due;
            auto action = std::move(next->action);
            items.erase(next);
            action();
        }
        now = end;
    }
};

PasteboardSnapshot richContents() {
    return {{{"text/plain", bytes("before")}, {"text/html", bytes("<b>before</b>")}, {"image/png", Bytes{0x89, 'P', 'N', 'G', 0, 1}}},
            {{"text/uri-list", bytes("file:///tmp/a")}},
            {}};
}

class TextInsertionTest : public ::testing::Test {
protected:
    void SetUp() override {
        board->contents = richContents();
        coordinator = std::make_shared<ClipboardInsertionCoordinator>(
            board,
            [this](bool leadingSpace) {
                if (blockedBy) return *blockedBy;
                ++pastes;
                // What the target gets, in order: the Space key, then what the paste fetches.
                pastedTexts.push_back((leadingSpace ? "<space key>" : "") + board->text());
                return pasteWorks ? KeystrokeOutcome::sent : KeystrokeOutcome::failed;
            },
            [this](double seconds, std::function<void()> action) { timers.schedule(seconds, std::move(action)); });
    }

    PasteboardInjector injector(InjectStrategy strategy, PasteboardInjector::ReplaceSelection replace = {}) {
        return PasteboardInjector(strategy, coordinator, nullptr, std::move(replace));
    }

    // What a typing that answers at once was given, what was kept for the person, and what each
    // take told.
    struct Typings {
        std::vector<std::string> typed;
        std::vector<std::string> kept;
        std::vector<bool> landed;
        ClipboardInsertionCoordinator::TurnOver told() {
            return [this](bool value) { landed.push_back(value); };
        }
    };
    // A target that tells what it fetched and handles keystrokes, and a typing that answers `outcome`.
    void typingAnswers(Typings& seen, TypingOutcome outcome) {
        board->tells = true;
        board->handlesKeystrokes = true;
        coordinator->setTypeText(
            [&seen, outcome](const std::string& text, ClipboardInsertionCoordinator::TypingDone done) {
                seen.typed.push_back(text);
                done(outcome);
            });
        coordinator->setOnGiveUp([&seen](const std::string& text) { seen.kept.push_back(text); });
    }

    std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
    Timers timers;
    std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
    bool pasteWorks = true;
    std::optional<KeystrokeOutcome> blockedBy;  // what holds the keystroke off at its instant
    int pastes = 0;
    std::vector<std::string> pastedTexts;
};

TEST_F(TextInsertionTest, EmptyTextOrACancelledCallerChangesNothing) {
    test::LogCapture logs;
    std::stop_source cancelled;
    cancelled.request_stop();
    for (auto strategy : {InjectStrategy::pasteAndRestore, InjectStrategy::accessibility, InjectStrategy::clipboardOnly}) {
        EXPECT_FALSE(injector(strategy).insert("", {}));
        EXPECT_FALSE(injector(strategy).insert("text", cancelled.get_token()));
    }
    EXPECT_EQ(board->count.load(), 1u);
    EXPECT_EQ(pastes, 0);
    EXPECT_TRUE(logs.messages("stt.inject").empty());
}

TEST_F(TextInsertionTest, RichContentsComeBackOnceTheTargetHasFetchedTheText) {
    ASSERT_TRUE(injector(InjectStrategy::pasteAndRestore).insert("dictated", {}));
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"dictated"});

    timers.advance(0.3);  // past the shortest wait, but nobody has asked for the text yet
    EXPECT_EQ(board->text(), "dictated");

    board->fetches += 1;
    timers.advance(0.02);
    EXPECT_EQ(board->contents, richContents());
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

TEST_F(TextInsertionTest, RestoreWaitsAtLeastTheShortDelay) {
    ASSERT_TRUE(injector(InjectStrategy::pasteAndRestore).insert("dictated", {}));
    board->fetches += 1;  // the target fetched at once
    timers.advance(0.1);
    EXPECT_EQ(board->text(), "dictated");
    timers.advance(0.03);
    EXPECT_EQ(board->contents, richContents());
}

// A target that was stopped right after the paste keystroke (SIGSTOP, swapping) asks long after
// any deadline: what it gets must be the dictation, never the old contents (a password, say),
// and those come back once it has fetched the dictation. Everybody else reads them meanwhile.
TEST_F(TextInsertionTest, ATargetThatAsksLongAfterThePasteGetsTheDictationAndTheOldContentsComeBackAfter) {
    ASSERT_TRUE(injector(InjectStrategy::pasteAndRestore).insert("dictated", {}));
    EXPECT_EQ(board->othersSee, richContents());
    timers.advance(5);
    EXPECT_EQ(board->text(), "dictated") << "the old contents came back before the target asked";
    EXPECT_TRUE(coordinator->hasPendingRestore());
    board->fetches += 1;
    timers.advance(ClipboardInsertionCoordinator::lateDeliveryPollInterval);
    EXPECT_EQ(board->contents, richContents());
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

// Takes into a busy target: each is staged only once the one before it was fetched, so every one
// lands once and in order, a fetch counts for its own take, and the target never reads the old
// contents between them.
TEST_F(TextInsertionTest, TakesWhileAPasteIsOwedLandOneAfterAnotherInOrder) {
    auto paste = injector(InjectStrategy::pasteAndRestore);
    ASSERT_TRUE(paste.insert("one ", {}));
    timers.advance(0.5);
    ASSERT_TRUE(paste.insert("two ", {}));
    ASSERT_TRUE(paste.insert("three", {}));
    timers.advance(10);  // the target is stopped all along
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"one "});
    EXPECT_EQ(board->text(), "one ");

    std::vector<std::string> fetched;
    for (int take = 0; take < 3; ++take) {
        fetched.push_back(board->text());
        board->fetches += 1;
        timers.advance(ClipboardInsertionCoordinator::lateDeliveryPollInterval);
        if (take < 2) {
            EXPECT_NE(board->contents, richContents()) << "the old contents came back between two takes";
        }
        timers.advance(ClipboardInsertionCoordinator::defaultRestoreDelay);  // the next take's shortest wait
    }
    EXPECT_EQ(fetched, (std::vector<std::string>{"one ", "two ", "three"}));
    EXPECT_EQ(pastedTexts, fetched);
    timers.advance(3);
    EXPECT_EQ(board->contents, richContents());
    EXPECT_EQ(board->othersSee, richContents());
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

// A take whose paste comes while the person holds the dictation key for the next take waits for
// the release (its keystroke would release the held key and end the take being spoken), then
// lands as any take does, behind the ones before it; a take that is only copied never waits.
TEST_F(TextInsertionTest, NoPasteIsSentWhileTheDictationKeyIsHeld) {
    bool held = true;
    coordinator->setHoldBack([&] { return held; });
    coordinator->setReadOffMainThread([this] {
        std::promise<std::optional<PasteboardReading>> now;
        now.set_value(PasteboardReading{board->contents, true, std::nullopt});
        return now.get_future();
    });
    auto paste = injector(InjectStrategy::pasteAndRestore);
    ASSERT_TRUE(paste.insert("first", {}));
    ASSERT_TRUE(paste.insert("second", {}));
    timers.advance(30);
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(board->contents, richContents()) << "staged while nothing could be pasted";
    EXPECT_TRUE(coordinator->hasPendingRestore());
    held = false;
    timers.advance(0.2);
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"first"});

    held = true;  // the next take is held down when the first has been fetched
    board->fetches += 1;
    timers.advance(2);
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"first"});
    held = false;
    timers.advance(0.2);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first", "second"}));
    board->fetches += 1;
    timers.advance(3);
    EXPECT_EQ(board->contents, richContents());
    EXPECT_FALSE(coordinator->hasPendingRestore());

    held = true;
    ASSERT_TRUE(injector(InjectStrategy::clipboardOnly).insert("copied", {}));
    EXPECT_EQ(board->text(), "copied");
}

// The space that joins a take to the one before goes in as a Space key right before the take's own
// paste keystroke, never on the clipboard (an address bar trims a paste's leading space); a take
// waiting behind an owed paste gets its key only at its turn, once the take ahead was fetched.
// Text that starts with more white space than the join's, or is only copied, goes as it is.
TEST_F(TextInsertionTest, AJoinSpaceIsASpaceKeyRightBeforeTheTakesOwnPaste) {
    auto paste = injector(InjectStrategy::pasteAndRestore);
    ASSERT_TRUE(paste.insert("first", {}));
    ASSERT_TRUE(paste.insert(" second", {}));
    timers.advance(3);  // the target has not fetched the first take yet
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"first"});
    board->fetches += 1;
    timers.advance(0.3);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first", "<space key>second"}));
    EXPECT_EQ(board->text(), "second");
    board->fetches += 1;
    timers.advance(3);
    EXPECT_EQ(board->contents, richContents());

    pastedTexts.clear();
    for (const std::string text : {"  two spaces", " \ttab", "\nline"}) {
        ASSERT_TRUE(paste.insert(text, {}));
        board->fetches += 1;
        timers.advance(3);
    }
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"  two spaces", " \ttab", "\nline"}));
    ASSERT_TRUE(injector(InjectStrategy::clipboardOnly).insert(" copied", {}));
    EXPECT_EQ(board->text(), " copied");
    EXPECT_EQ(pastes, 5);
}

// A target that looks at every new clipboard owner before it pastes (GNOME Terminal ignores a paste
// that comes before its look): the keystroke waits for the look, briefly where the target was
// never seen looking, longer once it was; and a target that never looks gets it after the settle,
// or as soon as it has handled the new contents without looking, where it tells.
TEST_F(TextInsertionTest, TheKeystrokeWaitsForATargetThatLooksAtTheNewContentsFirst) {
    board->tells = true;
    std::vector<bool> landed;
    const auto told = [&landed](bool value) { landed.push_back(value); };
    ASSERT_TRUE(coordinator->insert("first", false, {}, std::nullopt, told));
    timers.advance(ClipboardInsertionCoordinator::settleWait / 2);
    EXPECT_EQ(pastes, 0);
    board->looks = 1;
    timers.advance(ClipboardInsertionCoordinator::lookPollInterval);
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"first"});
    EXPECT_TRUE(landed.empty()) << "a keystroke is not a delivery";
    board->fetches += 1;
    timers.advance(1);
    EXPECT_EQ(landed, std::vector<bool>{true});

    // Seen looking once: the next take's keystroke waits for its look well past the settle.
    board->looks = 0;
    ASSERT_TRUE(coordinator->insert(" second", false, {}, std::nullopt, told));
    timers.advance(ClipboardInsertionCoordinator::lookWait / 2);
    EXPECT_EQ(pastes, 1);
    board->looks = 1;
    timers.advance(ClipboardInsertionCoordinator::lookPollInterval);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first", "<space key>second"}));
    board->fetches += 1;
    timers.advance(1);

    // Another application that never looks gets its keystroke after the settle.
    board->into = 7;
    board->looks = 0;
    ASSERT_TRUE(coordinator->insert("third", false, {}, std::nullopt, told));
    timers.advance(ClipboardInsertionCoordinator::settleWait + 3 * ClipboardInsertionCoordinator::lookPollInterval);
    EXPECT_EQ(pastes, 3);
    board->fetches += 1;
    timers.advance(1);

    // The first one waits its whole look wait out once without a look; after that only the settle.
    board->into.reset();
    ASSERT_TRUE(coordinator->insert("fourth", false, {}, std::nullopt, told));
    timers.advance(ClipboardInsertionCoordinator::lookWait / 2);
    EXPECT_EQ(pastes, 3);
    timers.advance(ClipboardInsertionCoordinator::lookWait);
    EXPECT_EQ(pastes, 4);
    board->fetches += 1;
    timers.advance(1);
    ASSERT_TRUE(coordinator->insert("fifth", false, {}, std::nullopt, told));
    timers.advance(ClipboardInsertionCoordinator::settleWait + 3 * ClipboardInsertionCoordinator::lookPollInterval);
    EXPECT_EQ(pastes, 5);
    board->fetches += 1;
    timers.advance(1);

    // One that tells it has handled the new contents, without a look: no settle. Seen looking
    // before, it keeps its look wait all the same.
    board->answers = true;
    for (const std::uint64_t application : {8, 0}) {
        board->into = application;
        if (application == 0) {
            board->looks = 1;
            ASSERT_TRUE(coordinator->insert("looks", false, {}, std::nullopt, told));
            timers.advance(ClipboardInsertionCoordinator::lookPollInterval);
            board->fetches += 1;
            timers.advance(1);
            board->looks = 0;
        }
        const int before = pastes;
        ASSERT_TRUE(coordinator->insert("answered", false, {}, std::nullopt, told));
        timers.advance(ClipboardInsertionCoordinator::lookPollInterval);
        EXPECT_EQ(pastes, application == 0 ? before : before + 1) << "into " << application;
        timers.advance(ClipboardInsertionCoordinator::lookWait);
        EXPECT_EQ(pastes, before + 1);
        board->fetches += 1;
        timers.advance(1);
    }
}

// A target whose answers come before it has handled the keys read with them (Qt's): its answer
// after the join's Space proves nothing, so from the first joined take on the paste follows the
// Space after the moment it takes to handle it, not after the whole wait for an answer.
TEST_F(TextInsertionTest, AJoinedTakeIntoATargetThatAnswersEarlyWaitsOnlyAMomentAfterItsSpace) {
    board->tells = true;
    board->answers = true;
    board->answersEarly = true;
    coordinator->setPostSpace([this] {
        pastedTexts.push_back("<space key alone>");
        return KeystrokeOutcome::sent;
    });
    ASSERT_TRUE(coordinator->insert(" joined", false));
    timers.advance(ClipboardInsertionCoordinator::lookPollInterval);
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"<space key alone>"}) << "it saw the new contents: no settle";
    timers.advance(ClipboardInsertionCoordinator::silentSpaceGap + 2 * ClipboardInsertionCoordinator::lookPollInterval);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"<space key alone>", "joined"}));
    board->fetches += 1;
    timers.advance(1);
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

// A target that handled the keystroke and asked for nothing (gvim's Ctrl+V inserts the next
// character literally, emacs's scrolls) did not take the paste: the take is withdrawn (its late
// paste must not bring it twice) and typed, without the join's space that went as a key, and it
// counts as landed only then. A target that has not handled the keystroke yet (stopped, or one
// whose paste key is no paste and does not say so) keeps it owed: the turn ends a moment later,
// but the take is not in. Fetched later, it lands; never fetched, the give-up keeps it.
TEST_F(TextInsertionTest, APasteTheTargetHandledWithoutAskingIsTypedInstead) {
    Typings seen;
    typingAnswers(seen, TypingOutcome::typed());
    ASSERT_TRUE(coordinator->insert(" typed instead", false, {}, std::nullopt, seen.told()));
    timers.advance(0.1);
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"<space key>typed instead"});
    timers.advance(0.2);
    EXPECT_EQ(seen.typed, std::vector<std::string>{"typed instead"});
    EXPECT_EQ(board->withdrawn, board->staged);
    EXPECT_EQ(seen.landed, std::vector<bool>{true});
    EXPECT_EQ(board->contents, richContents());
    EXPECT_FALSE(coordinator->hasPendingRestore());

    board->handlesKeystrokes = false;  // stopped right after the keystroke
    ASSERT_TRUE(coordinator->insert("owed", false, {}, std::nullopt, seen.told()));
    timers.advance(ClipboardInsertionCoordinator::settleAfterKeystroke / 2);
    EXPECT_EQ(seen.landed.size(), 1u);
    timers.advance(10);
    EXPECT_EQ(seen.typed.size(), 1u);
    EXPECT_EQ(seen.landed, (std::vector<bool>{true, true}));
    EXPECT_TRUE(coordinator->hasPendingRestore());
    board->fetches = board->staged.size();
    timers.advance(1);
    EXPECT_EQ(seen.landed, (std::vector<bool>{true, true}));
    EXPECT_FALSE(coordinator->hasPendingRestore());
    EXPECT_TRUE(seen.kept.empty());

    coordinator->setGiveUpAfter(5);
    ASSERT_TRUE(coordinator->insert("never fetched", false, {}, std::nullopt, seen.told()));
    timers.advance(1);
    EXPECT_EQ(seen.landed, (std::vector<bool>{true, true, true})) << "the turn did not end once settled";
    EXPECT_TRUE(seen.kept.empty());
    timers.advance(5);
    EXPECT_EQ(seen.kept, std::vector<std::string>{"never fetched"});
    EXPECT_EQ(board->withdrawn.back(), board->staged.back());
    EXPECT_EQ(seen.landed.size(), 3u);
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

// A target that does not fetch within the bound (a menu ate the keystroke, the application hangs):
// the paste is given up, its text is kept and offered again once, the person's contents are back
// for everybody and the next take goes ahead. The take is withdrawn: the target's pending paste,
// when it comes, reads nothing of it (kept, it must not land twice), and the next take after it.
TEST_F(TextInsertionTest, APasteNeverFetchedIsGivenUpAfterTheBoundKeptAndWithdrawn) {
    test::LogCapture logs;
    coordinator->setGiveUpAfter(5);
    std::vector<std::string> givenUp;
    coordinator->setOnGiveUp([&](const std::string& text) {
        givenUp.push_back(text);
        EXPECT_EQ(board->othersSee, richContents());  // told once the clipboard is the person's again
    });
    auto paste = injector(InjectStrategy::pasteAndRestore);
    ASSERT_TRUE(paste.insert("swallowed", {}));
    ASSERT_TRUE(paste.insert("next", {}));
    timers.advance(4);
    EXPECT_EQ(board->text(), "swallowed");
    EXPECT_TRUE(givenUp.empty());
    timers.advance(1.5);
    EXPECT_EQ(givenUp, std::vector<std::string>{"swallowed"});
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"swallowed", "next"}));
    EXPECT_EQ(board->othersSee, richContents());
    ASSERT_EQ(logs.messages("stt.inject").size(), 1u);
    EXPECT_NE(logs.messages("stt.inject")[0].find("Paste Previous Dictation"), std::string::npos);
    EXPECT_EQ(board->withdrawn, std::vector<std::uint64_t>{board->staged.front()});
    board->fetches += 1;  // the hung target wakes: its pending paste reads the withdrawn take's keystroke
    timers.advance(1);
    EXPECT_TRUE(coordinator->hasPendingRestore()) << "the next take was counted as fetched";
    board->fetches += 1;
    timers.advance(1);
    EXPECT_EQ(board->contents, richContents());
    EXPECT_EQ(board->replacements, 2);
    timers.advance(10);
    EXPECT_EQ(givenUp, std::vector<std::string>{"swallowed"});  // the fetched one is not offered
}

// A take waiting its turn belongs to the window it was spoken in: when another window has the
// keyboard at its turn (after the take before it was fetched, or given up on), it is pasted
// nowhere and kept for Paste Previous Dictation; where its window still has the keyboard, it is
// pasted there, after the take before it.
TEST_F(TextInsertionTest, AWaitingTakeGoesOnlyIntoTheWindowItWasSpokenIn) {
    struct Case {
        const char* name;
        bool givenUp;        // the take before is given up on rather than fetched
        bool switchedAway;   // another window has the keyboard at the waiting take's turn
    };
    for (const Case& c : {Case{"fetched, another window", false, true}, Case{"given up, another window", true, true},
                          Case{"given up, its window still", true, false}}) {
        SCOPED_TRACE(c.name);
        board = std::make_shared<FakePasteboard>();
        pastedTexts.clear();
        SetUp();
        test::LogCapture logs;
        coordinator->setGiveUpAfter(5);
        std::vector<std::string> kept;
        coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
        board->into = 1;
        board->window = 10;
        auto paste = injector(InjectStrategy::pasteAndRestore);
        ASSERT_TRUE(paste.insert("first ", {}));
        ASSERT_TRUE(paste.insert("second", {}));
        if (c.switchedAway) board->window = 20;
        if (c.givenUp) {
            timers.advance(5.5);
        } else {
            board->fetches += 1;
            timers.advance(1);
        }
        if (c.switchedAway) {
            EXPECT_EQ(pastedTexts, std::vector<std::string>{"first "}) << "the waiting take went into another window";
            EXPECT_EQ(kept, c.givenUp ? (std::vector<std::string>{"first ", "second"}) : std::vector<std::string>{"second"});
            EXPECT_EQ(board->contents, richContents());
            EXPECT_FALSE(coordinator->hasPendingRestore());
            const auto lines = logs.messages("stt.inject");
            EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
                return line.find("no longer has the keyboard") != std::string::npos &&
                       line.find("Paste Previous Dictation") != std::string::npos;
            }));
        } else {
            EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first ", "second"}));
            EXPECT_EQ(kept, std::vector<std::string>{"first "});
            board->fetches += 2;  // the woken target's two pastes
            timers.advance(1);
            EXPECT_EQ(board->contents, richContents());
        }
    }
}

// Takes into different applications keep apart: one whose paste is owed holds up only the takes
// into its own application.
TEST_F(TextInsertionTest, ATakeIntoAnotherApplicationDoesNotWaitForAnOwedPaste) {
    auto paste = injector(InjectStrategy::pasteAndRestore);
    board->into = 1;
    ASSERT_TRUE(paste.insert("into the hung one ", {}));
    board->into = 2;
    ASSERT_TRUE(paste.insert("elsewhere", {}));
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"into the hung one ", "elsewhere"}));
    board->into = 1;
    ASSERT_TRUE(paste.insert("after it", {}));
    EXPECT_EQ(pastedTexts.size(), 2u) << "a take went ahead of the one owed in its own application";
    board->fetches += 1;
    timers.advance(0.2);
    EXPECT_EQ(pastedTexts.back(), "after it");
    EXPECT_TRUE(coordinator->hasPendingRestore());
    board->fetches += 2;
    timers.advance(0.2);
    EXPECT_FALSE(coordinator->hasPendingRestore());
    EXPECT_EQ(board->contents, richContents());
}

// A waiting take whose clipboard changed hands meanwhile reads it anew off the main thread: a
// whole reading is what comes back after its paste; a reading that is not whole is never written
// back, and the take is typed.
TEST_F(TextInsertionTest, AWaitingTakeReadsAChangedClipboardAnewAndTypesWhenTheReadingIsNotWhole) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "a whole reading" : "an owner that did not hand everything over");
        board = std::make_shared<FakePasteboard>();
        pastedTexts.clear();
        SetUp();
        std::vector<std::string> typed;
        coordinator->setTypeText([&](const std::string& text, ClipboardInsertionCoordinator::TypingDone done) {
            typed.push_back(text);
            done(TypingOutcome::typed());
        });
        const PasteboardSnapshot theirs{{{"text/plain", bytes("copied meanwhile")}, {"image/png", Bytes{1, 2, 3}}}};
        std::promise<std::optional<PasteboardReading>> read;
        coordinator->setReadOffMainThread([&] { return read.get_future(); });
        auto paste = injector(InjectStrategy::pasteAndRestore);
        ASSERT_TRUE(paste.insert("first", {}));
        ASSERT_TRUE(paste.insert("waits", {}));
        board->contents = theirs;  // somebody copies while both wait
        board->count += 1;
        timers.advance(0.5);
        EXPECT_EQ(pastedTexts, std::vector<std::string>{"first"}) << "pasted before its clipboard was read";
        read.set_value(PasteboardReading{whole ? theirs : PasteboardSnapshot{}, whole, std::nullopt});
        timers.advance(0.1);
        if (whole) {
            EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first", "waits"}));
            EXPECT_EQ(board->othersSee, theirs);
            board->fetches += 2;
            timers.advance(0.2);
            EXPECT_EQ(board->contents, theirs);
        } else {
            EXPECT_EQ(typed, std::vector<std::string>{"waits"});
            EXPECT_EQ(board->contents, theirs);
        }
        EXPECT_FALSE(coordinator->hasPendingRestore());
    }
}

// A clipboard whose owner did not answer the read-ahead in full is never replaced: the take is
// typed, in its turn.
TEST_F(TextInsertionTest, ATakeWhoseClipboardCouldNotBeReadIsTypedInItsTurn) {
    std::vector<std::string> typed;
    coordinator->setTypeText([&](const std::string& text, ClipboardInsertionCoordinator::TypingDone done) {
        typed.push_back(text);
        done(TypingOutcome::typed());
    });
    const PasteboardReading unreadable{{{{"text/plain", bytes("part")}}}, false};
    ASSERT_TRUE(coordinator->insert("first", false, {}, PasteboardReading{richContents(), true}));
    ASSERT_TRUE(coordinator->insert("typed", false, {}, unreadable));
    EXPECT_TRUE(typed.empty()) << "typed before the take ahead of it landed";
    board->fetches += 1;
    timers.advance(0.2);
    EXPECT_EQ(typed, std::vector<std::string>{"typed"});
    EXPECT_EQ(board->contents, richContents());

    ASSERT_TRUE(coordinator->insert("again", false, {}, unreadable));
    EXPECT_EQ(typed, (std::vector<std::string>{"typed", "again"}));
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(board->replacements, 1);
}

// Quitting: an owed paste gets its moment (its target may still fetch), the person's contents are
// put back and handed on; takes not pasted by then are said in the log.
TEST_F(TextInsertionTest, QuittingWaitsForAnOwedPasteAndHandsTheClipboardOn) {
    for (const bool fetches : {true, false}) {
        SCOPED_TRACE(fetches ? "the target fetches while quitting" : "the target never fetches");
        board = std::make_shared<FakePasteboard>();
        pastedTexts.clear();
        SetUp();
        test::LogCapture logs;
        auto paste = injector(InjectStrategy::pasteAndRestore);
        ASSERT_TRUE(paste.insert("first", {}));
        ASSERT_TRUE(paste.insert("second", {}));
        std::jthread target;
        if (fetches)
            target = std::jthread([board = board] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                board->fetches += 1;
                while (board->count < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                board->fetches += 1;  // the second take, once staged
            });
        coordinator->finishAtQuit(std::chrono::milliseconds(fetches ? 5000 : 100));
        EXPECT_EQ(pastedTexts, fetches ? (std::vector<std::string>{"first", "second"}) : std::vector<std::string>{"first"});
        EXPECT_EQ(board->contents, richContents());
        EXPECT_EQ(board->handedOver, 1);
        EXPECT_FALSE(coordinator->hasPendingRestore());
        if (!fetches) {
            EXPECT_EQ(logs.messages("stt.inject").size(), 2u);
        }
    }
}

TEST_F(TextInsertionTest, ACopyByTheUserBeforeTheRestoreIsKept) {
    ASSERT_TRUE(injector(InjectStrategy::pasteAndRestore).insert("dictated", {}));
    board->userCopies("mine");
    timers.advance(3);
    EXPECT_EQ(board->text(), "mine");
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

TEST_F(TextInsertionTest, ClipboardOnlyWaitsForAnOwedPasteAndLeavesTheText) {
    ASSERT_TRUE(injector(InjectStrategy::pasteAndRestore).insert("pasted", {}));
    ASSERT_TRUE(injector(InjectStrategy::clipboardOnly).insert("copied", {}));
    timers.advance(3);
    EXPECT_EQ(board->text(), "pasted");
    board->fetches += 1;
    timers.advance(0.3);
    EXPECT_EQ(board->text(), "copied");
    EXPECT_FALSE(coordinator->hasPendingRestore());
    EXPECT_EQ(pastes, 1);
}

TEST_F(TextInsertionTest, AFailedPastePutsTheClipboardBackAtOnceAndLogsOnce) {
    test::LogCapture logs;
    pasteWorks = false;
    EXPECT_FALSE(injector(InjectStrategy::pasteAndRestore).insert("dictated", {}));
    EXPECT_EQ(board->contents, richContents());
    EXPECT_EQ(logs.messages("stt.inject"),
              std::vector<std::string>{"dictation insertion failed while staging text or posting paste events"});
}

TEST_F(TextInsertionTest, AFailedPasteLeavesAClipboardSomebodyElseTookAlone) {
    coordinator = std::make_shared<ClipboardInsertionCoordinator>(
        board,
        [this](bool) {
            board->userCopies("theirs");
            return KeystrokeOutcome::failed;
        },
        [this](double seconds, std::function<void()> action) { timers.schedule(seconds, std::move(action)); });
    EXPECT_FALSE(injector(InjectStrategy::pasteAndRestore).insert("dictated", {}));
    EXPECT_EQ(board->text(), "theirs");
}

TEST_F(TextInsertionTest, AClipboardThatRefusesTheTextIsLeftAsItWas) {
    board->refuseWrites = true;
    EXPECT_FALSE(injector(InjectStrategy::pasteAndRestore).insert("refused", {}));
    EXPECT_EQ(board->contents, richContents());
    EXPECT_EQ(pastes, 0);
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

TEST_F(TextInsertionTest, AnEmptyClipboardIsEmptyAgainAfterTheRestore) {
    board->contents.clear();
    ASSERT_TRUE(injector(InjectStrategy::pasteAndRestore).insert("dictated", {}));
    board->fetches += 1;
    timers.advance(3);
    EXPECT_TRUE(board->contents.empty());
}

TEST_F(TextInsertionTest, AccessibilityReplacementFallsBackToThePasteWhenRefused) {
    std::vector<std::string> replaced;
    bool accept = true;
    auto inject = injector(InjectStrategy::accessibility,
                           [&](const std::string& text, const std::optional<SpokenWindow>&, std::stop_token) {
                               replaced.push_back(text);
                               return accept;
                           });
    EXPECT_TRUE(inject.insert("direct", {}));
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(board->contents, richContents());

    accept = false;
    EXPECT_TRUE(inject.insert("pasted", {}));
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"pasted"});
    EXPECT_EQ(replaced, (std::vector<std::string>{"direct", "pasted"}));
}

// A main thread that is going away: it drops what is posted, or keeps it and never runs it.
class GoneMainThread final : public MainThread {
public:
    explicit GoneMainThread(bool keeps) : keeps_(keeps) {}
    void post(std::function<void()> work) override {
        if (keeps_) kept_.push_back(std::move(work));
        posted.set_value();
    }
    bool isCurrent() const override { return false; }

    std::promise<void> posted;

private:
    bool keeps_;
    std::vector<std::function<void()>> kept_;
};

TEST_F(TextInsertionTest, AMainThreadThatNeverRunsTheStagingDoesNotLeaveTheCallerWaiting) {
    // Dropped work answers at once; kept work is given up when the caller is cancelled.
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps ? "kept" : "dropped");
        const auto mainThread = std::make_shared<GoneMainThread>(keeps);
        PasteboardInjector inject(InjectStrategy::pasteAndRestore, coordinator, mainThread, {});
        std::stop_source cancel;
        auto posted = mainThread->posted.get_future();
        auto inserted = std::async(std::launch::async, [&] { return inject.insert("text", cancel.get_token()); });
        ASSERT_EQ(posted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        if (keeps) cancel.request_stop();
        ASSERT_EQ(inserted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_FALSE(inserted.get());
    }
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(board->contents, richContents());
}

std::size_t saidTimes(const test::LogCapture& logs, const std::string& part) {
    const auto said = logs.messages("stt.inject");
    return static_cast<std::size_t>(std::ranges::count_if(said, [&](const auto& m) { return m.find(part) != std::string::npos; }));
}

// Typing is not pasting: where typed keys are not text (a terminal runs a typed line break), a take
// that could not be pasted is kept for the person and said, never typed, whether its target
// ignored the keystroke or the person's clipboard could not be read whole.
TEST_F(TextInsertionTest, IntoATerminalATakeThatCouldNotBePastedIsKeptNeverTyped) {
    Typings seen;
    typingAnswers(seen, TypingOutcome::typed());
    coordinator->setTypingInsertsText([] { return false; });
    test::LogCapture logs;
    ASSERT_TRUE(coordinator->insert("ls\nrm -rf build", false, {}, std::nullopt, seen.told()));
    timers.advance(1);
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(board->withdrawn, board->staged) << "a late paste must not bring it";
    EXPECT_EQ(seen.kept, std::vector<std::string>{"ls\nrm -rf build"});

    ASSERT_TRUE(coordinator->insert("echo second", false, {}, PasteboardReading{{}, false, std::nullopt}, seen.told()));
    timers.advance(1);
    EXPECT_EQ(pastes, 1) << "a clipboard that could not be read is not replaced";
    EXPECT_EQ(seen.kept, (std::vector<std::string>{"ls\nrm -rf build", "echo second"}));
    EXPECT_TRUE(seen.typed.empty());
    EXPECT_EQ(seen.landed, (std::vector<bool>{true, true})) << "kept is not a failure to insert";
    EXPECT_EQ(board->contents, richContents());
    EXPECT_EQ(saidTimes(logs, "does not take typed keys as text"), 2u);
}

// A typing that stopped for the keyboard's sake (another client held it, the window lost it
// partway) is kept for the person and said, on both ways a take comes to be typed: its target
// ignored the keystroke (kept with the join's space it was owed), or the clipboard could not be
// read whole. Kept is not a failure to insert.
TEST_F(TextInsertionTest, ATypingStoppedForTheKeyboardKeepsTheTakeAndSaysWhy) {
    Typings seen;
    typingAnswers(seen, TypingOutcome::keptBecause("the window lost the keyboard after 3 of 9 characters were typed"));
    test::LogCapture logs;
    ASSERT_TRUE(coordinator->insert("first", false, {}, std::nullopt, seen.told()));
    timers.advance(1);
    ASSERT_TRUE(coordinator->insert(" ignored", false, {}, std::nullopt, seen.told()));
    timers.advance(1);
    ASSERT_TRUE(coordinator->insert("unread", false, {}, PasteboardReading{{}, false, std::nullopt}, seen.told()));
    timers.advance(1);
    EXPECT_EQ(seen.typed, (std::vector<std::string>{"first", "ignored", "unread"}));
    EXPECT_EQ(seen.kept, (std::vector<std::string>{"first", " ignored", "unread"}));
    EXPECT_EQ(seen.landed, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(saidTimes(logs, "after 3 of 9 characters were typed; it is kept for Paste Previous Dictation"), 3u);
    EXPECT_EQ(board->contents, richContents());

    // Without a keeper nothing is said to be kept, and the take counts as not inserted.
    coordinator->setOnGiveUp({});
    seen.landed.clear();
    EXPECT_TRUE(coordinator->insert("nowhere", false, {}, PasteboardReading{{}, false, std::nullopt}, seen.told()))
        << "its typing began";
    timers.advance(0.1);
    EXPECT_EQ(seen.landed, std::vector<bool>{false});
}

// The keystroke's preconditions are asked at its instant, not when the take came: a dictation
// key pressed after the take came, a modifier the person holds, or another client's hold on the
// keyboard (a menu) holds the keystroke off. A held key is waited out; a grab that outlasts its
// bound keeps the take for the person, and the next takes go in as usual.
TEST_F(TextInsertionTest, TheKeystrokeWaitsAtItsInstantForHeldKeysAndAGrab) {
    bool dictationKey = false;
    std::vector<std::string> kept;
    coordinator->setHoldBack([&] { return dictationKey; });
    coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    board->tells = true;
    auto answer = [this] { board->fetches = board->staged.size(); };

    ASSERT_TRUE(coordinator->insert("first", false));
    dictationKey = true;  // pressed between the take's answer and its keystroke
    timers.advance(ClipboardInsertionCoordinator::releaseWaitLimit / 2);
    EXPECT_EQ(pastes, 0);
    dictationKey = false;
    timers.advance(0.2);
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"first"});
    answer();
    timers.advance(1);

    blockedBy = KeystrokeOutcome::keysHeld;
    ASSERT_TRUE(coordinator->insert("second", false));
    timers.advance(ClipboardInsertionCoordinator::blockedKeystrokeWait / 2);
    EXPECT_EQ(pastes, 1);
    blockedBy.reset();
    timers.advance(0.2);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first", "second"}));
    answer();
    timers.advance(1);

    blockedBy = KeystrokeOutcome::keyboardGrabbed;
    test::LogCapture logs;
    std::vector<bool> landed;
    ASSERT_TRUE(coordinator->insert("third", false, {}, std::nullopt, [&](bool value) { landed.push_back(value); }));
    ASSERT_TRUE(coordinator->insert("fourth", false));
    timers.advance(ClipboardInsertionCoordinator::blockedKeystrokeWait + 1);
    EXPECT_EQ(pastes, 2);
    EXPECT_EQ(kept, std::vector<std::string>{"third"});
    EXPECT_EQ(landed, std::vector<bool>{true});
    EXPECT_EQ(saidTimes(logs, "another client held the keyboard"), 1u);
    blockedBy.reset();
    timers.advance(0.5);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first", "second", "fourth"}));
    answer();
    ASSERT_TRUE(coordinator->insert("fifth", false));
    timers.advance(0.5);
    answer();
    timers.advance(1);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"first", "second", "fourth", "fifth"}));
    EXPECT_EQ(board->contents, richContents());
    EXPECT_FALSE(coordinator->hasPendingRestore());
}

// A take is handed the window it was spoken in with its text: one whose window no longer has the
// keyboard is kept and said, one whose window has it is pasted there, and text handed over
// without a window (Paste Previous Dictation) goes where the person is.
TEST_F(TextInsertionTest, ATakeIsCheckedAgainstTheWindowHandedOverWithIt) {
    test::LogCapture logs;
    std::vector<std::string> kept;
    coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
    board->into = 1;
    board->window = 20;
    auto paste = injector(InjectStrategy::pasteAndRestore);
    EXPECT_TRUE(paste.insertSpokenInto("left behind", SpokenWindow{10, std::nullopt}, {}));
    EXPECT_EQ(pastedTexts, std::vector<std::string>{});
    EXPECT_EQ(kept, std::vector<std::string>{"left behind"});
    EXPECT_EQ(saidTimes(logs, "no longer has the keyboard at its turn; it is kept for Paste Previous Dictation"), 1u);
    ASSERT_TRUE(paste.insertSpokenInto("spoken here", SpokenWindow{20, std::nullopt}, {}));
    board->fetches += 1;
    timers.advance(1);
    ASSERT_TRUE(paste.insert("pasted again", {}));
    board->fetches += 1;
    timers.advance(1);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"spoken here", "pasted again"}));
    EXPECT_EQ(kept, std::vector<std::string>{"left behind"});
}

// Quitting while a take's keystroke is held off (another client's grab, a key the person holds)
// names that take as not pasted, whether the hold outlasts the quit's wait or the wait for the
// hold runs out during it; the person's clipboard is what the manager is handed.
TEST_F(TextInsertionTest, QuittingWhileAKeystrokeIsHeldOffNamesTheTakeAsNotPasted) {
    struct Case {
        const char* name;
        KeystrokeOutcome hold;
        double heldBeforeQuit;
    };
    const Case cases[] = {
        {"a grab begun just before", KeystrokeOutcome::keyboardGrabbed, 0.5},
        {"a grab nearly waited out", KeystrokeOutcome::keyboardGrabbed, ClipboardInsertionCoordinator::blockedKeystrokeWait - 0.1},
        {"a key held", KeystrokeOutcome::keysHeld, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board = std::make_shared<FakePasteboard>();
        pastedTexts.clear();
        SetUp();
        std::vector<std::string> kept;
        coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
        blockedBy = c.hold;
        ASSERT_TRUE(coordinator->insert("held off", false));
        timers.advance(c.heldBeforeQuit);
        // Past the hold's own wait inside the quit, too: a take kept then is named all the same.
        const auto atQuit = coordinator->finishAtQuit(std::chrono::milliseconds(200));
        EXPECT_EQ(atQuit.waiting, std::vector<std::string>{"held off"});
        EXPECT_TRUE(atQuit.owed.empty());
        EXPECT_TRUE(kept.empty()) << "offered again by a program that quits";
        EXPECT_TRUE(pastedTexts.empty());
        EXPECT_EQ(board->contents, richContents());
        EXPECT_FALSE(coordinator->hasPendingRestore());
    }
}

// Typings the test ends by hand, as a typing away from the main thread ends when it will.
struct PendingTypings {
    std::vector<std::string> texts;
    std::vector<ClipboardInsertionCoordinator::TypingDone> done;

    ClipboardInsertionCoordinator::TypeText typist() {
        return [this](const std::string& text, ClipboardInsertionCoordinator::TypingDone finish) {
            texts.push_back(text);
            done.push_back(std::move(finish));
        };
    }
};

const PasteboardReading unreadableClipboard{{}, false, std::nullopt};

// A take being typed holds its destination as an owed paste does: later takes into it wait and
// go, in order, once the typing has ended; a take into another application goes ahead at once.
// The typed take counts as landed only when its typing has ended.
TEST_F(TextInsertionTest, TakesBehindATypingUnderWayGoInOrderOnceItHasEnded) {
    PendingTypings typings;
    coordinator->setTypeText(typings.typist());
    std::vector<std::string> landed;
    const auto told = [&](const std::string& name) {
        return [&landed, name](bool value) { landed.push_back(name + (value ? "" : " not")); };
    };
    board->into = 1;
    ASSERT_TRUE(coordinator->insert("typed", false, {}, unreadableClipboard, told("typed")));
    ASSERT_TRUE(coordinator->insert(" typed too", false, {}, unreadableClipboard, told("typed too")));
    ASSERT_TRUE(coordinator->insert(" pasted", false, {}, PasteboardReading{richContents(), true}, told("pasted")));
    board->into = 2;
    ASSERT_TRUE(coordinator->insert("elsewhere", false, {}, PasteboardReading{richContents(), true}, told("elsewhere")));
    timers.advance(1);
    EXPECT_EQ(typings.texts, std::vector<std::string>{"typed"});
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"elsewhere"}) << "only the other application's take went";
    EXPECT_TRUE(coordinator->hasPendingRestore());
    EXPECT_EQ(std::ranges::count(landed, "typed"), 0) << "told landed before its typing ended";

    board->into = 1;
    typings.done.at(0)(TypingOutcome::typed());
    timers.advance(1);
    EXPECT_EQ(typings.texts, (std::vector<std::string>{"typed", " typed too"}));
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"elsewhere"}) << "pasted while the take ahead of it was typed";
    typings.done.at(1)(TypingOutcome::typed());
    timers.advance(0.1);
    EXPECT_EQ(pastedTexts, (std::vector<std::string>{"elsewhere", "<space key>pasted"}));
    board->fetches = board->staged.size();
    timers.advance(1);
    EXPECT_FALSE(coordinator->hasPendingRestore());
    EXPECT_EQ(std::ranges::count(landed, "typed"), 1);
    EXPECT_EQ(landed.size(), 4u) << "each take is told once";
    EXPECT_EQ(board->contents, richContents());
}

// What a typing that ended reports is what the take became: typed is landed; stopped for the
// keyboard's sake is kept for the person and said (landed only where something keeps it); a
// failure, or a typing that ended without a word, is not landed. Told once, whatever the typist
// calls afterwards.
TEST_F(TextInsertionTest, ATypingsOutcomeIsToldOnceAndAKeptTakeIsKeptAndSaid) {
    struct Case {
        const char* name;
        std::optional<TypingOutcome> outcome;  // none: the typist drops its `done` uncalled
        bool keeper;
        bool landed;
        std::vector<std::string> kept;
    };
    const auto stopped = TypingOutcome::keptBecause("another client took the keyboard after 2 of 7 characters were typed");
    for (const auto& [name, outcome, keeper, landedNow, keptNow] :
         {Case{"typed", TypingOutcome::typed(), true, true, {}},
          Case{"kept", stopped, true, true, {"a take"}},
          Case{"kept with nothing to keep it", stopped, false, false, {}},
          Case{"failed", TypingOutcome::failedToType(), true, false, {}},
          Case{"ended without a word", std::nullopt, true, false, {}}}) {
        SCOPED_TRACE(name);
        board = std::make_shared<FakePasteboard>();
        SetUp();
        PendingTypings typings;
        coordinator->setTypeText(typings.typist());
        std::vector<std::string> kept;
        if (keeper) coordinator->setOnGiveUp([&](const std::string& text) { kept.push_back(text); });
        test::LogCapture logs;
        std::vector<bool> landed;
        ASSERT_TRUE(coordinator->insert("a take", false, {}, unreadableClipboard, [&](bool value) { landed.push_back(value); }));
        ASSERT_EQ(typings.done.size(), 1u);
        if (outcome) {
            typings.done[0](*outcome);
            typings.done[0](TypingOutcome::typed());  // a second word from the typist is not heard
        } else {
            typings.done.clear();
        }
        timers.advance(1);
        EXPECT_EQ(landed, std::vector<bool>{landedNow});
        EXPECT_EQ(kept, keptNow);
        EXPECT_EQ(saidTimes(logs, "after 2 of 7 characters were typed"), outcome && outcome->status == TypingOutcome::Status::kept ? 1u : 0u);
        EXPECT_FALSE(coordinator->hasPendingRestore());
    }
}

// Quitting with a take still being typed waits for it, bounded: a typing that ends within the
// wait is taken up there (and the take behind it goes), one that does not is reported as still
// being typed, never dropped unsaid; its late end after the quit touches nothing.
TEST_F(TextInsertionTest, QuittingWhileATakeIsTypedWaitsForItBoundedAndReportsItOtherwise) {
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "the typing ends while quitting" : "the typing outlasts the quit's wait");
        board = std::make_shared<FakePasteboard>();
        pastedTexts.clear();
        SetUp();
        PendingTypings typings;
        coordinator->setTypeText(typings.typist());
        std::vector<bool> landed;
        ASSERT_TRUE(coordinator->insert("being typed", false, {}, unreadableClipboard, [&](bool value) { landed.push_back(value); }));
        ASSERT_TRUE(coordinator->insert(" behind it", false, {}, PasteboardReading{richContents(), true}));
        timers.advance(0.1);
        ASSERT_EQ(typings.done.size(), 1u);
        board->fetches = 1;  // the take behind it is fetched as soon as it is pasted
        std::jthread typist;
        if (ends) typist = std::jthread([done = typings.done[0]] { done(TypingOutcome::typed()); });
        const auto atQuit = coordinator->finishAtQuit(std::chrono::milliseconds(ends ? 5000 : 100));
        if (ends) {
            EXPECT_TRUE(atQuit.typing.empty());
            EXPECT_EQ(landed, std::vector<bool>{true});
            EXPECT_EQ(pastedTexts, std::vector<std::string>{"<space key>behind it"});
        } else {
            EXPECT_EQ(atQuit.typing, std::vector<std::string>{"being typed"});
            EXPECT_EQ(atQuit.waiting, std::vector<std::string>{" behind it"});
            typings.done[0](TypingOutcome::typed());  // it ends after all, once the coordinator has let it go
            timers.advance(1);
            EXPECT_TRUE(landed.empty());
            EXPECT_TRUE(pastedTexts.empty());
        }
        EXPECT_FALSE(coordinator->hasPendingRestore());
        EXPECT_EQ(board->contents, richContents());
    }
}

// A dialog over the take's window has the keyboard (a terminal's paste confirmation): no keystroke
// goes to it. The take waits and lands once its window has the keyboard again, or is kept and said
// when the dialog outlasts the wait. A take spoken while a dialog that a paste opened holds the
// keyboard is for the window pasted into, never the dialog.
TEST_F(TextInsertionTest, NoKeystrokeGoesToADialogOverTheTakesWindow) {
    Typings seen;
    board->tells = true;
    coordinator->setOnGiveUp([&seen](const std::string& text) { seen.kept.push_back(text); });
    coordinator->setDialogOwner([](std::uint64_t window) -> std::optional<std::uint64_t> {
        if (window == 2) return 1;  // the dialog belongs to window 1
        return std::nullopt;
    });
    board->into = 7;
    board->window = 1;
    ASSERT_TRUE(coordinator->insert("echo one\necho two", false, {}, std::nullopt, seen.told()));
    timers.advance(0.1);
    ASSERT_EQ(pastes, 1);
    board->window = 2;  // the paste opened its confirmation, which fetched the take to show it
    board->fetches = 1;
    // Spoken while the confirmation is open, even before it was seen: it waits for the window
    // behind it.
    ASSERT_TRUE(coordinator->insert("second take", false, {}, std::nullopt, seen.told()));
    timers.advance(5);
    EXPECT_EQ(pastes, 1) << "a keystroke went to the dialog";
    board->window = 1;  // the person answered the dialog
    timers.advance(0.5);
    ASSERT_EQ(pastes, 2);
    EXPECT_EQ(pastedTexts.back(), "second take");
    board->fetches = 2;
    timers.advance(1);

    // A dialog left open past the wait: the take is kept and said, nothing is sent.
    board->window = 2;
    test::LogCapture logs;
    ASSERT_TRUE(coordinator->insert("third take", false, {}, std::nullopt, seen.told()));
    timers.advance(ClipboardInsertionCoordinator::blockedKeystrokeWait + 1);
    EXPECT_EQ(pastes, 2);
    EXPECT_EQ(seen.kept, std::vector<std::string>{"third take"});
    EXPECT_EQ(seen.landed, (std::vector<bool>{true, true, true}));
    const auto said = logs.messages("stt.inject");
    EXPECT_EQ(std::ranges::count_if(said, [](const auto& m) { return m.find("dialog over the window") != std::string::npos &&
                                                                      m.find("kept for Paste Previous Dictation") != std::string::npos; }),
              1);
    EXPECT_FALSE(coordinator->hasPendingRestore());
    EXPECT_EQ(board->contents, richContents());
}

}  // namespace dictation_TextInsertionTests
using namespace dictation_TextInsertionTests;
}  // namespace quorlane
