// What keys a take's delivery may send each kind of window, as one table.
#include <gtest/gtest.h>

#include "platform/insertion/WindowKeys.hpp"

namespace quorlane {
namespace platform_WindowKeysTests {

using K = WindowKeys::Kind;
using P = WindowKeys::PasteKeys;

struct Case {
    const char* bundleID;
    const char* instance;
    const char* className;
    const char* executable;
    K kind;
    P paste;
    bool pastesPrimary;
    bool typedKeysAreText;
    bool typesWideCharacters;
};

TEST(WindowKeys, TellsEachWindowWhichKeysItMayGet) {
    const Case cases[] = {
        // Fields where typed keys are text: pasted with Ctrl+V, typed when the paste cannot be used.
        {"org.xfce.mousepad", "mousepad", "Mousepad", "", K::textField, P::controlV, false, true, true},
        {"firefox", "Navigator", "firefox", "", K::textField, P::controlV, false, true, true},
        {"", "", "", "", K::textField, P::controlV, false, true, true},
        // Terminals: a typed key is a command, a typed Return runs the line.
        {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal", "", K::terminal, P::controlShiftV, false, false, true},
        {"org.kde.konsole", "konsole", "konsole", "", K::terminal, P::controlShiftV, false, false, true},
        {"", "xterm", "XTerm", "", K::primaryTerminal, P::shiftInsert, true, false, true},
        {"", "urxvt", "URxvt", "", K::primaryTerminal, P::shiftInsert, true, false, true},
        // emacs yanks with Shift+Insert; its buffers take typed text.
        {"emacs", "emacs", "Emacs", "", K::emacs, P::shiftInsert, true, true, true},
        // gvim reads keys as commands outside insert mode.
        {"", "gvim", "Gvim", "", K::vim, P::vimRegister, false, false, true},
        // A Java (AWT, Swing) window reads 16 bits of a typed character: U+1F600 would be U+F600.
        {"", "sun-awt-X11-XFramePeer", "SwingSet2", "", K::java, P::controlV, false, true, false},
        {"", "sun-awt-X11-XDialogPeer", "java-lang-Thread", "", K::java, P::controlV, false, true, false},
        // Java 17 names the window after the main class: its VM tells it.
        {"", "Field", "Field", "java", K::java, P::controlV, false, true, false},
        {"", "Field", "Field", "field", K::textField, P::controlV, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bundleID) + " / " + c.instance + " / " + c.className);
        const auto& row = WindowKeys::forWindow(c.bundleID, c.instance, c.className, c.executable);
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(row.paste, c.paste);
        EXPECT_EQ(row.pastesPrimary, c.pastesPrimary);
        EXPECT_EQ(row.typedKeysAreText, c.typedKeysAreText);
        EXPECT_EQ(row.typesWideCharacters, c.typesWideCharacters);
    }
}

// Every kind has its one row.
TEST(WindowKeys, HasOneRowForEveryKind) {
    for (const K kind : {K::textField, K::terminal, K::primaryTerminal, K::emacs, K::vim, K::java})
        EXPECT_EQ(WindowKeys::of(kind).kind, kind);
}

}  // namespace platform_WindowKeysTests
}  // namespace quorlane
