#pragma once

#include <span>
#include <string_view>

namespace quorlane {

// What keys a take's delivery may send a window, by the kind of window: one row per kind. The
// paste keystroke it gets, which selection that pastes, whether keys typed into it go in as the
// text they type, and whether it reads a typed character past U+FFFF whole.
namespace WindowKeys {

enum class Kind {
    textField,        // any other application: a field where typed keys are text
    terminal,         // Ctrl+V sends a control character there; typed keys run commands
    primaryTerminal,  // xterm, urxvt: paste PRIMARY only
    emacs,            // Ctrl+V scrolls; Shift+Insert yanks the clipboard
    vim,              // gvim: outside insert mode every key is a command
    java,             // AWT keeps 16 bits of a typed key's character (U+1F600 arrives as U+F600)
};

enum class PasteKeys {
    controlV,
    controlShiftV,
    shiftInsert,
    vimRegister,  // Ctrl+R Ctrl+O +: the clipboard register, inserted literally
};

struct Row {
    Kind kind;
    PasteKeys paste;
    bool pastesPrimary;
    bool typedKeysAreText;
    bool typesWideCharacters;
};

std::span<const Row> rows();
const Row& of(Kind kind);

// By the desktop-entry id (the bundle identifier), either part of the window's WM_CLASS, or the
// file name of its process's executable (a Java VM names its windows after the program's main
// class: only "java" tells them; empty where not known).
Kind kindOf(std::string_view bundleID, std::string_view instanceName, std::string_view className,
            std::string_view executable = {});
inline const Row& forWindow(std::string_view bundleID, std::string_view instanceName, std::string_view className,
                            std::string_view executable = {}) {
    return of(kindOf(bundleID, instanceName, className, executable));
}

}  // namespace WindowKeys

}  // namespace quorlane
