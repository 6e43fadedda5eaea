#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictation/ConsecutiveInsertion.hpp"

namespace quorlane {
namespace dictation_ConsecutiveInsertionTests {

using namespace std::chrono_literals;

TEST(ConsecutiveInsertion, ASpaceGoesInOnlyWhereTheNextTakeContinuesThePreviousOne) {
    const MonotonicTime start{};
    const std::optional<std::string> editor = "org.kde.kate";
    struct Case {
        const char* name;
        std::string previous;
        std::function<void(ConsecutiveInsertion&)> since;  // what happened after the first take
        std::optional<std::string> target;
        std::string next;
        std::string typed;
    };
    const auto nothing = [](ConsecutiveInsertion&) {};
    const std::vector<Case> cases{
        {"two takes in a row", "One take.", nothing, editor, "Another one.", " Another one."},
        {"the paste keystroke of the first take", "One take.",
         [&](ConsecutiveInsertion& c) { c.keyPressed(true, start + 200ms); }, editor, "Another", " Another"},
        {"a key typed since", "One take.", [&](ConsecutiveInsertion& c) { c.keyPressed(false, start + 3s); }, editor,
         "Another", "Another"},
        {"a shortcut pressed long after", "One take.", [&](ConsecutiveInsertion& c) { c.keyPressed(true, start + 3s); },
         editor, "Another", "Another"},
        {"a click since", "One take.", [](ConsecutiveInsertion& c) { c.forget(); }, editor, "Another", "Another"},
        {"another application", "One take.", nothing, "org.gnome.Terminal", "Another", "Another"},
        {"no known application", "One take.", nothing, std::nullopt, "Another", "Another"},
        {"the previous text ends in a space", "One take. ", nothing, editor, "Another", "Another"},
        {"the previous text ends in a line break", "A line\n", nothing, editor, "Another", "Another"},
        {"the next text starts with a space", "One take.", nothing, editor, " Another", " Another"},
        {"the next text closes the sentence", "One take", nothing, editor, ", and more.", ", and more."},
        {"the next text is empty", "One take.", nothing, editor, "", ""},
        {"after a non-breaking space", "Dix\u00A0", nothing, editor, "mots", "mots"},
    };
    for (const auto& c : cases) {
        ConsecutiveInsertion insertion;
        insertion.inserted(c.previous, editor, start);
        c.since(insertion);
        EXPECT_EQ(insertion.joined(c.next, c.target), c.typed) << c.name;
    }
    ConsecutiveInsertion first;
    EXPECT_EQ(first.joined("The very first take", editor), "The very first take");
}

}  // namespace dictation_ConsecutiveInsertionTests
}  // namespace quorlane
