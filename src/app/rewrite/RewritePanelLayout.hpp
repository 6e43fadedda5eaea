#pragma once

#include <QString>

#include "geometry/Rect.hpp"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QWidget;

namespace quorlane {

// Sizes and pieces the review panel and the Lab share.
namespace RewritePanelLayout {

struct WindowSizes {
    Size content;
    Size minimum;
};
// The panel's size for the usable area of its screen: the area less 48 (never below 760 × 620
// unless the area itself is smaller), capped at `ideal`; the minimum likewise capped at `minimum`.
WindowSizes sizes(Rect area, Size ideal, Size minimum);
// Places `window` with `content` size centred in `area`, 24 inside its edges, its frame inside
// the screen.
void place(QWidget* window, Size content, Rect area);
// `content` in a scroll area that fills it when there is room and scrolls when the window is
// smaller than its minimum.
QScrollArea* scrolling(QWidget* content, QWidget* parent);

QWidget* heading(const QString& title, const QString& subtitle, QWidget* parent);
// A multi-line editor in the 13-point system font, framed.
QPlainTextEdit* textEditor(QWidget* parent);

}  // namespace RewritePanelLayout

}  // namespace quorlane
