#include "app/shell/NoTrayNotice.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/core/KeyboardNavigation.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/menu/MenuKeyboardReach.hpp"

namespace quorlane {

namespace {

constexpr const char* noTrayExplanation =
    "This desktop has no system tray, so Quorlane's icon has nowhere to appear.\n\n"
    "Add a tray to your panel (a \u201CSystem Tray\u201D or \u201CStatus Notifier\u201D applet), or start a "
    "tray program such as stalonetray or trayer. The icon docks there as soon as it appears, and this "
    "window closes.\n\n"
    "Until then, Quorlane's menu opens from the button below. Start Quorlane again to bring this window "
    "back after closing it.";

}  // namespace

NoTrayNotice::NoTrayNotice(QMenu* menu, QWidget* parent) : QWidget(parent, Qt::Window), menu_(menu) {
    setObjectName("noTrayNotice");
    setWindowTitle(QString::fromUtf8(title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto* text = new QLabel(QString::fromUtf8(noTrayExplanation), this);
    text->setWordWrap(true);
    text->setMinimumWidth(380);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    menuButton_ = new QPushButton(QStringLiteral("Open Menu"), this);
    menuButton_->setObjectName("openMenuButton");
    menuButton_->setDefault(true);
    // The focus lands on the button: a screen reader says why the window is there with it.
    menuButton_->setAccessibleDescription(text->text());
    QObject::connect(menuButton_, &QPushButton::clicked, this, [this] {
        if (!menu_) return;
        menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
        startOnFirstRow(menu_);
    });
    buttons->addWidget(menuButton_);
    layout->addLayout(buttons);
    new KeyboardNavigation(this);  // Escape closes it, as it does every other window
}

void NoTrayNotice::present(bool takeFocus) {
    ScreenFit::apply(this, isVisible() ? ScreenFit::Placement::keep : ScreenFit::Placement::centre);
    setAttribute(Qt::WA_ShowWithoutActivating, !takeFocus);
    // A window manager may still focus a new window shown without activation (openbox does), and
    // take the keyboard from a window the person types or dictates into: shown on its own, the
    // notice is mapped refusing focus, and takes focus again once the window manager has mapped it,
    // so the person can still come to it.
    const bool refuse = !takeFocus && !isVisible();
    if (refuse) setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    show();
    raise();
    if (takeFocus) activateWindow();
    if (refuse) acceptFocusOnceMapped(40);
}

void NoTrayNotice::acceptFocusOnceMapped(int triesLeft) {
    QTimer::singleShot(50, this, [this, triesLeft] {
        QWindow* window = windowHandle();
        if (window == nullptr) return;
        if (!window->isExposed() && triesLeft > 0) {
            acceptFocusOnceMapped(triesLeft - 1);
            return;
        }
        // The widget's own flag change would hide and show the window again: the widget's flags are
        // overridden and the platform window is told alone.
        overrideWindowFlags(windowFlags() & ~Qt::WindowDoesNotAcceptFocus);
        window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    });
}

}  // namespace quorlane
