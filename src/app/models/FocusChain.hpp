#pragma once

class QWidget;

namespace quorlane::FocusChain {

// Puts the controls under `root` that Tab reaches right after `anchor` in the window's focus
// chain, in the order they were made (which is their order on the screen), and answers the last
// one placed (`anchor` when none). Widgets made after the window join the chain at its end, so
// rows built anew were reached only after the foot of the pane.
QWidget* placeAfter(QWidget* anchor, QWidget* root);

}  // namespace quorlane::FocusChain
