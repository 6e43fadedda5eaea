// Chords as this desktop's users read them.
#include <gtest/gtest.h>

#include "input/ModifierNames.hpp"

namespace quorlane {
namespace input_ModifierNamesTests {

TEST(ModifierNames, KindsInPrintingOrderWithTheirSides) {
    // The text order is fixed and does not depend on how the union is written: command with
    // control still reads "Ctrl+Super". A side replaces the plain name, as in "Right Alt", and is
    // not added as a further key.
    const struct {
        Modifier modifiers;
        const char* text;
    } cases[] = {
        {Modifier::option | Modifier::command, "Alt+Super"},  // the default move chord
        {Modifier::command | Modifier::control, "Ctrl+Super"},
        {Modifier::control | Modifier::option, "Ctrl+Alt"},
        {Modifier::shift, "Shift"},
        {Modifier::option | Modifier::rightOption | Modifier::command, "Right Alt+Super"},
        {Modifier::control | Modifier::leftControl | Modifier::shift | Modifier::rightShift, "Left Ctrl+Right Shift"},
        {Modifier::fn | Modifier::option, "Alt+Fn"},
        {Modifier{}, "none"},
        {Modifier::leftCommand, "none"},  // a side without its kind names no key
    };
    // The raw bits are printed on failure to identify the row, since the loop sets no trace.
    for (const auto& c : cases) EXPECT_EQ(ModifierNames::text(c.modifiers), c.text) << c.modifiers.rawValue();
}

TEST(ModifierNames, OneKeyByName) {
    EXPECT_EQ(ModifierNames::keyName(Modifier::command), "Super");
    EXPECT_EQ(ModifierNames::keyName(Modifier::control), "Ctrl");
    // A side bit alone gives an empty name here, whereas text() answers "none" for it.
    EXPECT_EQ(ModifierNames::keyName(Modifier::leftCommand), "");
}

}  // namespace
using namespace input_ModifierNamesTests;
}  // namespace quorlane
