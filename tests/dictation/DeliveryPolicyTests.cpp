// The delivery's one decision, as a table: where the take stands × what just happened → the act.
#include <gtest/gtest.h>

#include "dictation/DeliveryPolicy.hpp"

namespace quorlane {
namespace dictation_DeliveryPolicyTests {

using S = DeliveryState;
using E = DeliveryEvent;
using A = DeliveryAct;

struct Row {
    S state;
    E event;
    bool typingInsertsText;
    bool waitedOut;
    A act;
};

TEST(DeliveryPolicy, DecidesTheOneActForEachStateAndEvent) {
    const Row rows[] = {
        // Before the keystroke: it goes once the target looked or the look wait is over, never
        // with the person's keys held or into another client's grab; a doubt keeps the take.
        {S::staged, E::request, true, false, A::sendKeystroke},
        {S::staged, E::timeout, true, true, A::sendKeystroke},
        {S::staged, E::press, true, false, A::wait},
        {S::staged, E::press, true, true, A::keep},
        {S::staged, E::grab, true, false, A::wait},
        {S::staged, E::grab, false, true, A::keep},
        {S::staged, E::focusChange, true, false, A::keep},
        {S::staged, E::pingAnswer, true, false, A::wait},
        // The keystroke is out: a request is the landing; an ignored paste is typed only where
        // keys are text, else kept; silence ends the turn, never counts as in; the give-up keeps it.
        {S::keystrokeOut, E::request, false, false, A::countLanded},
        {S::keystrokeOut, E::pingAnswer, true, false, A::type},
        {S::keystrokeOut, E::pingAnswer, false, false, A::keep},
        {S::keystrokeOut, E::timeout, false, false, A::endTurn},
        {S::keystrokeOut, E::timeout, true, true, A::keep},
        {S::keystrokeOut, E::press, true, true, A::wait},
        {S::keystrokeOut, E::grab, true, true, A::wait},
        {S::keystrokeOut, E::focusChange, true, false, A::wait},
        // Asked: nothing but the give-up moves it; served finishes; kept is done.
        {S::asked, E::request, true, false, A::wait},
        {S::asked, E::pingAnswer, true, false, A::wait},
        {S::asked, E::timeout, true, false, A::wait},
        {S::asked, E::timeout, true, true, A::keep},
        // Settled without a fetch: only a fetch lands it, a later silence changes nothing, and the
        // give-up keeps it whatever the window takes as keys.
        {S::settled, E::request, true, false, A::countLanded},
        {S::settled, E::timeout, true, false, A::wait},
        {S::settled, E::pingAnswer, true, false, A::wait},
        {S::settled, E::focusChange, true, false, A::wait},
        {S::settled, E::timeout, false, true, A::keep},
        {S::settled, E::timeout, true, true, A::keep},
        {S::served, E::request, true, false, A::finish},
        {S::served, E::timeout, false, true, A::finish},
        {S::kept, E::request, true, false, A::wait},
        {S::kept, E::pingAnswer, true, false, A::wait},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DeliveryPolicy::decide(row.state, row.event, {row.typingInsertsText, row.waitedOut, false}), row.act)
            << static_cast<int>(row.state) << " × " << static_cast<int>(row.event) << " typing " << row.typingInsertsText
            << " waited out " << row.waitedOut;
}

// Nothing but typing is left for a take that cannot be staged: never into a window where keys
// are not text, nor under a held dictation key.
TEST(DeliveryPolicy, ATakeThatCannotBePastedIsTypedOnlyWhereKeysAreText) {
    EXPECT_EQ(DeliveryPolicy::withoutPaste({true, false, false}), A::type);
    EXPECT_EQ(DeliveryPolicy::withoutPaste({false, false, false}), A::keep);
    EXPECT_EQ(DeliveryPolicy::withoutPaste({true, false, true}), A::keep) << "typed under the dictation key";
    EXPECT_EQ(DeliveryPolicy::decide(S::keystrokeOut, E::pingAnswer, {true, false, true}), A::keep);
}

// A typing fallback is a guess that the window takes keys as text: a key that acts (Return runs
// a prompt's command or submits an address bar, Tab moves on, Escape answers a dialog) is never
// sent on it, nor a character the window would cut short.
TEST(DeliveryPolicy, ATakeIsTypedOnlyWhenEveryKeyItTypesIsText) {
    struct Case {
        const char* text;
        bool windowTypesWideCharacters;
        A act;
    };
    const Case cases[] = {
        {"Plain words, with commas.", true, A::type},
        {"Caf\u00e9 na\u00efve \u00fcber", true, A::type},
        {"echo done > file\nmore", true, A::keep},
        {"a line\r\nanother", true, A::keep},
        {"a\tcolumn", true, A::keep},
        {"an \x1b escape", true, A::keep},
        {"a C1 control \u0085 too", true, A::keep},
        {"Smile \U0001F600", true, A::type},
        {"Smile \U0001F600", false, A::keep},
        {"No emoji, \u20ac only", false, A::type},
    };
    for (const auto& c : cases) {
        DeliveryFacts facts{true, false, false};
        facts.takeHasActingKeys = DeliveryPolicy::holdsActingKeys(c.text);
        facts.takeHasWideCharacters = DeliveryPolicy::holdsWideCharacters(c.text);
        facts.windowTypesWideCharacters = c.windowTypesWideCharacters;
        EXPECT_EQ(DeliveryPolicy::withoutPaste(facts), c.act) << c.text;
        // The same guess after a paste the target ignored.
        EXPECT_EQ(DeliveryPolicy::decide(S::keystrokeOut, E::pingAnswer, facts), c.act) << c.text;
    }
}

// A take typed key by key sends each key only while the person's keyboard is idle: a key of
// theirs down or pressed a moment ago pauses it, and a pause that outlasts its bound keeps the
// rest. Another client's grab or the window losing the keyboard stops it at once.
TEST(DeliveryPolicy, TypingWaitsForThePersonsKeyboard) {
    struct Case {
        E event;
        bool keyDown;
        bool typedLately;
        bool dictationKey;
        bool waitedOut;
        A act;
    };
    const Case cases[] = {
        {E::nextKey, false, false, false, false, A::type},
        {E::nextKey, true, false, false, false, A::wait},
        {E::nextKey, false, true, false, false, A::wait},
        {E::nextKey, false, false, true, false, A::wait},
        {E::nextKey, true, true, false, true, A::keep},
        {E::nextKey, false, false, false, true, A::type},
        {E::press, true, false, false, false, A::wait},
        {E::grab, false, false, false, false, A::keep},
        {E::focusChange, false, false, false, false, A::keep},
        {E::timeout, false, false, false, false, A::wait},
    };
    for (const auto& c : cases) {
        DeliveryFacts facts{true, c.waitedOut, c.dictationKey};
        facts.personKeyDown = c.keyDown;
        facts.personTypedLately = c.typedLately;
        EXPECT_EQ(DeliveryPolicy::decide(S::typing, c.event, facts), c.act)
            << static_cast<int>(c.event) << " down " << c.keyDown << " lately " << c.typedLately << " dictation key "
            << c.dictationKey << " waited out " << c.waitedOut;
    }
}

// A take's clipboard record answers its own paste (reads naming its time or none, a confirmation
// dialog of its window) and never a later paste of the person's.
TEST(DeliveryPolicy, ATakesRecordAnswersOnlyThePasteItsKeystrokeBegan) {
    struct Row {
        bool namesTime, afterKeystroke, confirmation, answered;
    };
    const Row rows[] = {
        {false, false, false, true},  // a client that names no time cannot be told apart
        {true, false, false, true},   // the keystroke's own paste and its re-reads
        {true, true, false, false},   // the person's own later paste, in that window or another
        {true, true, true, true},     // the paste's confirmation, in a dialog of the take's window
    };
    for (const auto& row : rows)
        EXPECT_EQ(DeliveryPolicy::answersFromTake({row.namesTime, row.afterKeystroke, row.confirmation}), row.answered)
            << row.namesTime << row.afterKeystroke << row.confirmation;
}

}  // namespace dictation_DeliveryPolicyTests
using namespace dictation_DeliveryPolicyTests;
}  // namespace quorlane
