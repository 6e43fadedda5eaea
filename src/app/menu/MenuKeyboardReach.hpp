#pragma once

class QMenu;

namespace quorlane {

// A menu and its submenus worked from the keyboard as a screen reader's user needs them: the
// arrows stop on disabled rows too (the status lines, read as unavailable and never run), and
// leaving a submenu with Left or Escape tells the reader of the row it returns to, which Qt keeps
// current without a word. Submenus added later are reached when their menu opens. GUI thread only.
void reachByKeyboard(QMenu* menu);

// The first row the keyboard can stop on, made current: a menu opened from a button by Space
// starts on a row, as one opened from a menu bar does.
void startOnFirstRow(QMenu* menu);

}  // namespace quorlane
