/*
 * Turns the usable screen area into window sizes, puts a window at the computed frame, and builds
 * the scroll area, heading and framed editor that fill it. A caller takes the sizes first, gives
 * the window its minimum, and then calls the placement, which may lower that minimum.
 */
#include "app/rewrite/RewritePanelLayout.hpp"

#include <QCursor>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "app/core/ScreenFit.hpp"
#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "appmodel/SurfaceFramePlacement.hpp"

namespace quorlane {

RewritePanelLayout::WindowSizes RewritePanelLayout::sizes(Rect area, Size ideal, Size minimum) {
    // An area 1000 wide gives max(952, 760) = 952. One 780 wide gives max(732, 760) = 760, and one
    // 700 wide gives max(652, 700) = 700, so the result never exceeds the area.
    const double width = std::max(area.size.width - 48, std::min(760.0, area.size.width));
    const double height = std::max(area.size.height - 48, std::min(620.0, area.size.height));
    return {{std::min(width, ideal.width), std::min(height, ideal.height)},
            {std::min(width, minimum.width), std::min(height, minimum.height)}};
}

void RewritePanelLayout::place(QWidget* window, Size content, Rect area) {
    const QPoint cursor = QCursor::pos();
    const Rect frame = SurfaceFramePlacement::frameInDesktopSpace(content, area, SurfaceFramePlacement::Anchor::center(),
                                                                  Point{double(cursor.x()), double(cursor.y())}, 24);
    // The placement may shrink the window below its minimum on a small screen.
    window->setMinimumSize(std::min(window->minimumWidth(), int(frame.size.width)),
                           std::min(window->minimumHeight(), int(frame.size.height)));
    // Qt holds a geometry to the widget's minimum size, so the minimum must be lowered before this
    // call or a small frame would be enlarged again.
    window->setGeometry(int(frame.origin.x), int(frame.origin.y), int(frame.size.width), int(frame.size.height));
    ScreenFit::apply(window);
}

QScrollArea* RewritePanelLayout::scrolling(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of `content` here, so the caller must not delete it.
    scroll->setWidget(content);
    return scroll;
}

QWidget* RewritePanelLayout::heading(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 18, 20, 8);
    column->setSpacing(8);
    auto* titleLabel = new QLabel(title, box);
    titleLabel->setObjectName("panelTitle");
    QFont font = titleLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setBold(true);
    titleLabel->setFont(font);
    column->addWidget(titleLabel);
    auto* sub = new QLabel(subtitle, box);
    sub->setWordWrap(true);
    QPalette palette = sub->palette();
    // The subtitle borrows the palette's placeholder colour, so it stays dimmer than the title
    // under the theme in use.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    sub->setPalette(palette);
    column->addWidget(sub);
    return box;
}

QPlainTextEdit* RewritePanelLayout::textEditor(QWidget* parent) {
    auto* editor = new QPlainTextEdit(parent);
    QFont font = editor->font();
    font.setPointSize(13);
    editor->setFont(font);
    editor->document()->setDocumentMargin(5);
    applyRewriteFrame(editor);
    return editor;
}

}  // namespace quorlane
