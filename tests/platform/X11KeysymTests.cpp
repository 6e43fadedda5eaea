#include <gtest/gtest.h>

#include <optional>

#include "platform/x11/X11KeyTable.hpp"

// Only the keysym numbers; nothing here talks to a server.
#include <X11/keysym.h>

namespace quorlane {
namespace platform_X11KeysymTests {

using M = Modifier;

TEST(X11KeyTable, ModifierKeysBySymbol) {
    const std::pair<unsigned long, std::optional<M>> cases[] = {
        {XK_Control_L, M::control | M::leftControl},
        {XK_Control_R, M::control | M::rightControl},
        {XK_Alt_L, M::option | M::leftOption},
        {XK_Alt_R, M::option | M::rightOption},
        {XK_ISO_Level3_Shift, M::option | M::rightOption},  // AltGr
        {XK_Shift_L, M::shift | M::leftShift},
        {XK_Shift_R, M::shift | M::rightShift},
        {XK_Super_L, M::command | M::leftCommand},
        {XK_Super_R, M::command | M::rightCommand},
        {XK_Caps_Lock, std::nullopt},
        {XK_Meta_L, std::nullopt},
        {XK_a, std::nullopt},
    };
    for (const auto& [keysym, expected] : cases) {
        SCOPED_TRACE(keysym);
        EXPECT_EQ(X11KeyTable::modifierForKeysym(keysym), expected);
    }
}

}  // namespace
using namespace platform_X11KeysymTests;
}  // namespace quorlane
