/*
 * Checks when a dictated text gets a leading space because it continues the one typed before it.
 * Each insertion is a begin, which takes the text, its target and the time and returns what to
 * type, followed by an end that says whether the text went in. Key presses and forget may come in
 * between or afterwards, and the next begin weighs them together with both targets and both texts.
 * The tests pass the times in themselves, so nothing waits, and they compare the returned text,
 * which shows the decision as a space or its absence.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictation/ConsecutiveInsertion.hpp"

namespace quorlane {
namespace dictation_ConsecutiveInsertionTests {

using namespace std::chrono_literals;
using Target = ConsecutiveInsertion::Target;

// The first take's insertion begins at 0 s and its inserter returns at 0.3 s; the tap reports its
// paste keystroke's press at 0.1 s. What happens during and after it decides whether the second
// take, at 5 s, gets a leading space.
TEST(ConsecutiveInsertion, ASpaceGoesInOnlyWhereTheNextTakeContinuesThePreviousOne) {
    const MonotonicTime start{};
    const MonotonicTime ended = start + 300ms;
    // The fields are the application, the window, the focused text object and the process. The
    // text object stays unnamed in this test, so the other three decide.
    const Target editor{"org.xfce.mousepad", 0x1200007, std::nullopt, 4101};
    using Script = std::function<void(ConsecutiveInsertion&)>;
    struct Case {
        const char* name;
        std::string previous;
        Script during;  // between the first insertion's start and its end
        Script since;   // after its end
        std::optional<Target> target;
        std::string next;
        std::string typed;
    };
    // The flag marks a press as the inserter's own (true) or a person's (false), and the time is
    // when the key went down, which may be earlier than when the press is reported.
    const Script ownPaste = [&](ConsecutiveInsertion& c) { c.keyPressed(true, start + 100ms); };
    const Script nothing = [](ConsecutiveInsertion&) {};
    // The delay is captured by value because the returned script runs after this parameter is
    // gone; the end time belongs to the test and outlives the scripts.
    const auto personPresses = [&](std::chrono::milliseconds after) {
        return Script([&, after](ConsecutiveInsertion& c) { c.keyPressed(false, ended + after); });
    };
    // The rows change one circumstance at a time from the first, which gets the space. An own
    // press may come during the insertion or after it, but one stamped before the start counts
    // against the space, as does a person's press at either time, even 3 s later. Application,
    // window and process must all match, and one known before but not now is no match. The texts
    // decide too: no space is added next to white space, the non-breaking kind included, before a
    // closing comma, or to an empty text.
    const std::vector<Case> cases{
        {"two takes in a row", "One take.", ownPaste, nothing, editor, "Another one.", " Another one."},
        {"the own paste reaching the tap after the inserter returned", "One take.", nothing,
         [&](ConsecutiveInsertion& c) { c.keyPressed(true, ended + 2ms); }, editor, "Another", " Another"},
        {"a press of the paste key stamped before the insertion began", "One take.",
         [&](ConsecutiveInsertion& c) { c.keyPressed(true, start - 50ms); }, nothing, editor, "Another", "Another"},
        {"Shift+Return 0.5 s after the take", "Line one.", ownPaste, personPresses(500ms), editor, "Line two.",
         "Line two."},
        {"Ctrl+A 0.1 s after the take", "Hello world", ownPaste, personPresses(100ms), editor, "the quick brown fox",
         "the quick brown fox"},
        {"Ctrl+Backspace after the take", "Hello world", ownPaste, personPresses(200ms), editor, "world", "world"},
        {"a take typed key by key: every press its own, some reported after it", "One take.",
         [&](ConsecutiveInsertion& c) {
             // An insertion may have several own presses, here at 10, 20 and 290 ms, with one more
             // reported at 305 ms, after the end. None of them counts as the person typing.
             for (const auto at : {10ms, 20ms, 290ms}) c.keyPressed(true, start + at);
         },
         [&](ConsecutiveInsertion& c) { c.keyPressed(true, ended + 5ms); }, editor, "Another", " Another"},
        {"a key typed long after", "One take.", ownPaste, personPresses(3s), editor, "Another", "Another"},
        {"a click during the insertion", "One take.", [](ConsecutiveInsertion& c) { c.forget(); }, nothing, editor,
         "Another", "Another"},
        {"a person's key during the insertion", "One take.",
         [&](ConsecutiveInsertion& c) { c.keyPressed(false, start + 150ms); }, nothing, editor, "Another", "Another"},
        {"a click since", "One take.", ownPaste, [](ConsecutiveInsertion& c) { c.forget(); }, editor, "Another",
         "Another"},
        {"a new window of the same application", "One take.", ownPaste, nothing, Target{"org.xfce.mousepad", 0x1400003},
         "Another", "Another"},
        {"another application", "One take.", ownPaste, nothing, Target{"org.gnome.Terminal", 0x1200007}, "Another",
         "Another"},
        {"no known application", "One take.", ownPaste, nothing, std::nullopt, "Another", "Another"},
        {"no known window", "One take.", ownPaste, nothing, Target{"org.xfce.mousepad", std::nullopt}, "Another",
         "Another"},
        {"the window's id now belongs to another process of the same application", "One take.", ownPaste, nothing,
         Target{"org.xfce.mousepad", 0x1200007, std::nullopt, 4377}, "Another", "Another"},
        {"the same window id, its process not known now", "One take.", ownPaste, nothing,
         Target{"org.xfce.mousepad", 0x1200007}, "Another", "Another"},
        {"the previous text ends in a space", "One take. ", ownPaste, nothing, editor, "Another", "Another"},
        {"the previous text ends in a line break", "A line\n", ownPaste, nothing, editor, "Another", "Another"},
        {"after a non-breaking space", "Dix\u00A0", ownPaste, nothing, editor, "mots", "mots"},
        {"the next text starts with a space", "One take.", ownPaste, nothing, editor, " Another", " Another"},
        {"the next text closes the sentence", "One take", ownPaste, nothing, editor, ", and more.", ", and more."},
        {"the next text is empty", "One take.", ownPaste, nothing, editor, "", ""},
    };
    for (const auto& c : cases) {
        // A new object for each row, so no earlier row can leave a text to continue.
        ConsecutiveInsertion insertion;
        // Nothing came before, so the first text comes back unchanged.
        EXPECT_EQ(insertion.begin(c.previous, editor, start), c.previous) << c.name;
        c.during(insertion);
        // Carries no time: presses that follow are judged by their own stamps and flags.
        insertion.end(true);
        c.since(insertion);
        EXPECT_EQ(insertion.begin(c.next, c.target, start + 5s), c.typed) << c.name;
    }
}

// A take into a new document in a tab of the same window (the editor run again): the window is
// the same, the text object the accessibility bus names is not. Where the bus names none, the
// window decides as it did.
TEST(ConsecutiveInsertion, AnotherFocusedTextObjectOfTheSameWindowStartsAfresh) {
    const MonotonicTime start{};
    const std::uint64_t window = 0x1200007;
    const std::string firstTab = ":1.7/org/a11y/atspi/accessible/149";
    const std::string secondTab = ":1.7/org/a11y/atspi/accessible/328";
    struct Case {
        const char* name;
        std::optional<std::string> previous;
        std::optional<std::string> next;
        std::uint64_t nextWindow;
        std::string typed;
    };
    // The text object parts two takes only when both name one and the names differ; a name on one
    // side alone leaves the decision to the window. It cannot stand in for the window either: in
    // the last row the names match, the window does not, and no space is added.
    const std::vector<Case> cases{
        {"the same text object", firstTab, firstTab, window, " Delta."},
        {"another text object of the same window", firstTab, secondTab, window, "Delta."},
        {"none named either time", std::nullopt, std::nullopt, window, " Delta."},
        {"named for the previous take only", firstTab, std::nullopt, window, " Delta."},
        {"named for the next take only", std::nullopt, secondTab, window, " Delta."},
        {"none named, another window", std::nullopt, std::nullopt, 0x1400003, "Delta."},
        {"the same text object named, another window", firstTab, firstTab, 0x1400003, "Delta."},
    };
    for (const auto& c : cases) {
        ConsecutiveInsertion insertion;
        // Neither target gives a process, and unknown both times does not prevent the space.
        EXPECT_EQ(insertion.begin("Gamma.", Target{"org.xfce.mousepad", window, c.previous}, start), "Gamma.");
        insertion.keyPressed(true, start + 100ms);
        insertion.end(true);
        EXPECT_EQ(insertion.begin("Delta.", Target{"org.xfce.mousepad", c.nextWindow, c.next}, start + 5s), c.typed)
            << c.name;
    }
}

TEST(ConsecutiveInsertion, OnlyATakeThatWentInIsContinued) {
    const MonotonicTime start{};
    const Target editor{"org.xfce.mousepad", 7};
    ConsecutiveInsertion insertion;
    EXPECT_EQ(insertion.begin("The very first take", editor, start), "The very first take");
    // Reports that the text did not go in, so the next take has nothing to continue, although
    // target and texts would otherwise allow a space.
    insertion.end(false);
    EXPECT_EQ(insertion.begin("Again", editor, start + 2s), "Again") << "the first take was not typed";
    // From here on the second take is the one that can be continued; the failed first one has no
    // lasting effect.
    insertion.end(true);
    // No key press was reported at all, so the space does not depend on having seen the inserter's
    // own paste.
    EXPECT_EQ(insertion.begin("Third", editor, start + 4s), " Third");
}

}  // namespace dictation_ConsecutiveInsertionTests
}  // namespace quorlane
