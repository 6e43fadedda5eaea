#include <gtest/gtest.h>

#include "platform/accessibility/AtspiTextUnits.hpp"

namespace quorlane {
namespace platform_AtspiTextUnitsTests {

using Unit = AtspiTextUnits::Unit;

// What InsertText must carry for each bridge, as found on the desktop: Qt cuts the text to UTF-16
// units (more put stray memory after it), ATK's bridges read bytes (fewer cut it or refuse it).
TEST(AtspiTextUnits, EachToolkitGetsTheLengthItsBridgeReads) {
    struct Case {
        const char* toolkit;
        std::optional<AtspiTextUnits> units;
    };
    const Case cases[] = {
        {"Qt", AtspiTextUnits{Unit::utf16, Unit::utf16}},
        {"gtk", AtspiTextUnits{Unit::bytes, Unit::characters}},
        {"GTK", AtspiTextUnits{Unit::bytes, Unit::characters}},
        {"Gecko", AtspiTextUnits{Unit::bytes, Unit::characters}},
        {"Chromium", AtspiTextUnits{Unit::bytes, Unit::characters}},
        {"", std::nullopt},
        {"qt", std::nullopt},
        {"VCL", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto units = AtspiTextUnits::forToolkit(c.toolkit);
        ASSERT_EQ(units.has_value(), c.units.has_value()) << c.toolkit;
        if (!units) continue;
        EXPECT_EQ(units->insertLength, c.units->insertLength) << c.toolkit;
        EXPECT_EQ(units->offsets, c.units->offsets) << c.toolkit;
    }
}

TEST(AtspiTextUnits, CountsUtf8TextInEachUnit) {
    struct Case {
        const char* text;
        std::size_t bytes, utf16, characters;
        bool alike;
    };
    const Case cases[] = {
        {"", 0, 0, 0, true},
        {"plain words", 11, 11, 11, true},
        {"café", 5, 4, 4, false},
        {"é😀x", 7, 4, 3, false},
        {"Привет", 12, 6, 6, false},
        {"\xE2\x82", 2, 2, 2, false},  // a sequence cut short: each byte alone
        {"a\xFF" "b", 3, 3, 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AtspiTextUnits::count(c.text, Unit::bytes), c.bytes) << c.text;
        EXPECT_EQ(AtspiTextUnits::count(c.text, Unit::utf16), c.utf16) << c.text;
        EXPECT_EQ(AtspiTextUnits::count(c.text, Unit::characters), c.characters) << c.text;
        EXPECT_EQ(AtspiTextUnits::countedAlike(c.text), c.alike) << c.text;
    }
}

}  // namespace platform_AtspiTextUnitsTests
}  // namespace quorlane
