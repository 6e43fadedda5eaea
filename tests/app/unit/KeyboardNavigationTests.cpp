/*
 * Checks the order in which Tab visits controls, first as plain geometry on lists of rectangles,
 * then in a real window driven by key presses. The window is built so that the order its controls
 * are created in disagrees with the order on screen, which makes a fallback to Qt's own tab order
 * visible. Key presses go to whatever holds the focus, so the window must be active before a test
 * sends any.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QHBoxLayout>

#include <memory>
#include <vector>

#include "../AppTestApplication.hpp"
#include "app/core/KeyboardNavigation.hpp"

namespace quorlane {
namespace app_KeyboardNavigationTests {

// The expected order holds indices into the boxes: {2, 1, 0} means that the box listed last is
// visited first.
struct OrderCase {
    const char* what;
    std::vector<QRect> boxes;
    std::vector<std::size_t> order;
};

TEST(KeyboardNavigation, ReadsBoxesInRowsTopToBottomAndEachRowLeftToRight) {
    // In the second case the tops are 2, 0 and 3, so sorting by top alone would give {1, 0, 2}.
    // Boxes that overlap in height count as one row and go by their left edge, which gives {1, 2,
    // 0}.
    const std::vector<OrderCase> cases{
        {"a column made bottom up", {{0, 60, 100, 20}, {0, 30, 100, 20}, {0, 0, 100, 20}}, {2, 1, 0}},
        {"buttons of one row a few pixels apart in height", {{200, 2, 80, 26}, {0, 0, 80, 30}, {100, 3, 80, 24}}, {1, 2, 0}},
        {"a sidebar and the pane beside it under a toolbar",
         {{200, 40, 500, 500}, {0, 40, 190, 500}, {0, 0, 60, 30}, {70, 0, 60, 30}},
         {2, 3, 1, 0}},
        {"a tall editor, then the button beside it lower down, then a row below both",
         {{0, 220, 100, 20}, {0, 0, 300, 200}, {320, 60, 80, 24}},
         {1, 2, 0}},
        {"boxes without height", {{50, 10, 10, 0}, {0, 10, 10, 0}}, {1, 0}},
        {"nothing", {}, {}},
    };
    for (const OrderCase& c : cases) EXPECT_EQ(KeyboardNavigation::readingOrder(c.boxes), c.order) << c.what;
}

// A window whose controls were made in another order than the screen shows them, one of them a
// multi-line editor, the last of them below a short scroll area's view.
struct Fixture {
    // Members are initialised in the order they are declared, and no widget may be made before the
    // application.
    QApplication& application = test::qtApplication();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QToolBar* toolbar = new QToolBar(window.get());
    QScrollArea* area = new QScrollArea(window.get());
    // Has no parent until the scroll area takes ownership of it in the constructor.
    QWidget* content = new QWidget;
    QPushButton* bottom = new QPushButton("Bottom", content);
    QPlainTextEdit* editor = new QPlainTextEdit(content);
    QLineEdit* top = new QLineEdit(content);
    QPushButton* besideTop = new QPushButton("Beside", content);

    Fixture() {
        toolbar->addAction("Refresh");
        auto* column = new QVBoxLayout(window.get());
        column->addWidget(toolbar);
        column->addWidget(area);
        auto* rows = new QVBoxLayout(content);
        auto* first = new QHBoxLayout;
        first->addWidget(top);
        first->addWidget(besideTop);
        rows->addLayout(first);
        rows->addWidget(editor);
        // Far taller than the 300 pixel window, so the last button starts out of view.
        rows->addSpacing(900);
        rows->addWidget(bottom);
        area->setWidget(content);
        area->setWidgetResizable(true);
        window->resize(400, 300);
        new KeyboardNavigation(window.get());
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    QWidget* focused() const { return QApplication::focusWidget(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(focused() ? focused() : window.get(), key, modifiers);
    }
};

TEST(KeyboardNavigation, TabFollowsTheScreenPassesEditorsAndBringsTheFocusIntoView) {
    Fixture f;
    QWidget* refresh = f.toolbar->widgetForAction(f.toolbar->actions().front());
    EXPECT_EQ(KeyboardNavigation::stopsInScreenOrder(f.window.get()),
              (std::vector<QWidget*>{refresh, f.top, f.besideTop, f.editor, f.bottom}));
    f.top->setFocus(Qt::MouseFocusReason);
    std::vector<QWidget*> visited;
    // Five presses for five stops: the round passes the end, wraps to the toolbar and finishes
    // where it began.
    for (int i = 0; i < 5; ++i) {
        f.press(Qt::Key_Tab);
        visited.push_back(f.focused());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{f.besideTop, f.editor, f.bottom, refresh, f.top}));
    EXPECT_FALSE(f.editor->toPlainText().contains('\t'));
    f.press(Qt::Key_Backtab);
    EXPECT_EQ(f.focused(), refresh);
    f.press(Qt::Key_Backtab);
    EXPECT_EQ(f.focused(), f.bottom);
    // In the viewport's coordinates, so the button fits inside only if the area has scrolled to
    // it.
    const QRect shown(f.bottom->mapTo(f.area->viewport(), QPoint(0, 0)), f.bottom->size());
    EXPECT_TRUE(f.area->viewport()->rect().contains(shown)) << "the focused button lies outside the view";
}

TEST(KeyboardNavigation, CtrlTabTypesATabAndEscapeClosesTheWindow) {
    Fixture f;
    f.editor->setFocus(Qt::MouseFocusReason);
    f.press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(f.editor->toPlainText(), "\t");
    EXPECT_EQ(f.focused(), f.editor);
    // Pressed while the editor has the focus, so the editor must not keep the key from the window.
    f.press(Qt::Key_Escape);
    EXPECT_FALSE(f.window->isVisible());
}

}  // namespace app_KeyboardNavigationTests
}  // namespace quorlane
