#include <gtest/gtest.h>

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "../AppTestApplication.hpp"
#include "app/core/FramesReadAsGroups.hpp"

namespace quorlane {
namespace app_unit_FramesReadAsGroupsTests {

// A row's box as the models pane makes it: a QFrame subclass Qt knows only as a QFrame.
class RowBox final : public QFrame {
public:
    using QFrame::QFrame;
};

QAccessible::Role roleOf(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->role() : QAccessible::NoRole;
}

// No frame inside a window reads as a window: a screen reader would take it for the focus's
// window. Widgets that derive from QFrame with interfaces of their own keep them.
TEST(FramesReadAsGroups, PlainFramesAreGroupsDividersSeparatorsAndOthersKeepTheirRoles) {
    test::qtApplication();
    readFramesAsGroups();
    QWidget window;
    auto* plain = new QFrame(&window);
    auto* row = new RowBox(&window);
    row->setFrameShape(QFrame::StyledPanel);
    auto* button = new QPushButton(QStringLiteral("Use"), row);
    auto* divider = new QFrame(&window);
    divider->setFrameShape(QFrame::HLine);
    auto* upright = new QFrame(&window);
    upright->setFrameShape(QFrame::VLine);
    auto* label = new QLabel(QStringLiteral("Engine"), &window);
    const struct {
        const char* what;
        QWidget* widget;
        QAccessible::Role role;
    } cases[] = {
        {"a plain frame", plain, QAccessible::Grouping},
        {"a subclass without its own meta-object", row, QAccessible::Grouping},
        {"a button inside it", button, QAccessible::Button},
        {"a horizontal divider", divider, QAccessible::Separator},
        {"a vertical divider", upright, QAccessible::Separator},
        {"a label", label, QAccessible::StaticText},
    };
    for (const auto& each : cases) EXPECT_EQ(roleOf(each.widget), each.role) << each.what;
}

}  // namespace app_unit_FramesReadAsGroupsTests
using namespace app_unit_FramesReadAsGroupsTests;
}  // namespace quorlane
