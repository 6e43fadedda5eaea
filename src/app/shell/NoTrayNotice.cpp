#include "app/shell/NoTrayNotice.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/KeyboardNavigation.hpp"
#include "app/core/ScreenFit.hpp"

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
    QObject::connect(menuButton_, &QPushButton::clicked, this, [this] {
        if (menu_) menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
    });
    buttons->addWidget(menuButton_);
    layout->addLayout(buttons);
    new KeyboardNavigation(this);  // Escape closes it, as it does every other window
}

void NoTrayNotice::present(bool takeFocus) {
    ScreenFit::apply(this, isVisible() ? ScreenFit::Placement::keep : ScreenFit::Placement::centre);
    setAttribute(Qt::WA_ShowWithoutActivating, !takeFocus);
    // A window manager may still focus a new window shown without activation (openbox does): shown
    // on its own, the notice takes no focus at all until the person asks for it.
    if (windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) == takeFocus)
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !takeFocus);
    show();
    raise();
    if (takeFocus) activateWindow();
}

}  // namespace quorlane
