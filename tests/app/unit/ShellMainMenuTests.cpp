// The application's own command keys in its windows.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "../AppTestApplication.hpp"
#include "app/shell/MainMenu.hpp"

namespace quorlane {
namespace app_unit_ShellMainMenuTests {

// The event can live on the stack because sendEvent delivers it before returning. The result is
// true only when a receiver handled the key and left it accepted.
bool press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return QApplication::sendEvent(target, &event) && event.isAccepted();
}

// Keys are sent to the text field, not to the window or the menu, so the test shows that install()
// reaches keys pressed in a child widget.
TEST(ShellMainMenu, CommandKeysWorkInEveryWindowOfTheApplication) {
    test::qtApplication();
    int quits = 0;
    MainMenu menu("Quorlane", {}, [&] { ++quits; });
    menu.install();
    EXPECT_EQ(menu.commands().front().title, "About Quorlane");
    EXPECT_EQ(menu.commands()[1].title, "Quit Quorlane");

    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_EQ(QApplication::activeWindow(), &window);

    // Text fields keep their editing keys.
    field->setText("abc");
    field->selectAll();
    press(field, Qt::Key_X);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(quits, 0);

    press(field, Qt::Key_Q);
    EXPECT_EQ(quits, 1);

    // Ctrl+W pressed in the field hides the window that holds it, and the quit count is not
    // involved.
    press(field, Qt::Key_W);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
using namespace app_unit_ShellMainMenuTests;
}  // namespace quorlane
