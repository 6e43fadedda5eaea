#include <gtest/gtest.h>

#include "platform/insertion/TerminalApplications.hpp"

namespace quorlane {
namespace platform_TerminalApplicationsTests {

struct Case {
    const char* bundleID;
    const char* instance;
    const char* className;
    bool terminal;
};

TEST(TerminalApplications, KnowsTerminalsByEntryIdOrWindowClass) {
    const Case cases[] = {
        {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal", true},
        {"org.kde.konsole", "konsole", "konsole", true},
        {"Alacritty", "Alacritty", "Alacritty", true},
        {"", "st", "st-256color", true},
        {"org.wezfurlong.wezterm", "", "", true},
        {"com.example.kitty", "", "", true},  // the last part of a reverse-DNS id counts
        {"firefox", "Navigator", "firefox", false},
        {"org.gnome.TextEditor", "gnome-text-editor", "Gnome-text-editor", false},
        {"", "", "", false},
        {"stable", "steam", "Steam", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalApplications::contains(c.bundleID, c.instance, c.className), c.terminal)
            << c.bundleID << " / " << c.instance << " / " << c.className;
}

// xterm and urxvt paste only PRIMARY (Shift+Insert), emacs yanks with Shift+Insert; none of them is
// among the Ctrl+Shift+V terminals.
TEST(TerminalApplications, KnowsTheTerminalsThatPasteThePrimarySelection) {
    const Case cases[] = {
        {"", "xterm", "XTerm", true},
        {"", "gvim", "Gvim", false},
        {"emacs", "emacs", "Emacs", true},
        {"org.kde.kwrite", "kwrite", "kwrite", false},
        {"debian-uxterm", "uxterm", "UXTerm", true},
        {"", "urxvt", "URxvt", true},
        {"rxvt-unicode", "", "", true},
        {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalApplications::pastesPrimary(c.bundleID, c.instance, c.className), c.terminal)
            << c.bundleID << " / " << c.instance << " / " << c.className;
        if (c.terminal) {
            EXPECT_FALSE(TerminalApplications::contains(c.bundleID, c.instance, c.className));
        }
    }
}

// Typed keys are text only outside terminals (Return runs the line) and vim (its normal mode reads
// keys as commands); vim in a window of its own pastes with Ctrl+R Ctrl+O +.
TEST(TerminalApplications, KnowsWhereTypedKeysAreText) {
    struct Typing {
        const char* bundleID;
        const char* instance;
        const char* className;
        bool vim;
        bool text;
    };
    const Typing cases[] = {
        {"", "gvim", "Gvim", true, false},
        {"org.vim.GVim", "", "", true, false},
        {"", "xterm", "XTerm", false, false},
        {"org.kde.konsole", "konsole", "konsole", false, false},
        {"xfce4-terminal", "xfce4-terminal", "Xfce4-terminal", false, false},
        {"emacs", "emacs", "Emacs", false, true},
        {"org.kde.kwrite", "kwrite", "kwrite", false, true},
        {"firefox", "Navigator", "firefox", false, true},
        {"", "", "", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalApplications::isVim(c.bundleID, c.instance, c.className), c.vim) << c.instance << c.bundleID;
        EXPECT_EQ(TerminalApplications::takesTypedKeysAsText(c.bundleID, c.instance, c.className), c.text)
            << c.instance << c.bundleID;
    }
}

}  // namespace platform_TerminalApplicationsTests
using namespace platform_TerminalApplicationsTests;
}  // namespace quorlane
