#pragma once

class QLabel;
class QProgressBar;
class QWidget;

namespace quorlane {

// The text styles and small controls the Screen Inventory panel's views share.
namespace ScreenInventoryPanelStyle {

enum class TextStyle { title, headline, body, bodyMedium, caption, captionStrong };

// A label in the style; `secondary` dims it to the palette's secondary text colour.
QLabel* label(QWidget* parent, TextStyle style, bool secondary = false);
// Wraps the label's text and keeps it to at most `lines` lines.
void limitLines(QLabel* label, int lines);
// An indeterminate busy indicator; `small` for the status line.
QProgressBar* spinner(QWidget* parent, bool small);

}  // namespace ScreenInventoryPanelStyle

}  // namespace quorlane
