#pragma once

namespace quorlane {

// Qt tells screen readers that a plain QFrame (a row's box, a divider) is a "frame", the role of a
// top-level window. Orca takes the outermost such ancestor of a focused control for its window,
// finds it never active and says nothing of the move until the next one. A plain frame reads as a
// group of controls instead, and a divider as a separator. Made once, on the GUI thread, after the
// QApplication: Qt asks the factories installed last first.
void readFramesAsGroups();

}  // namespace quorlane
