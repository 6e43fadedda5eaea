#include "app/about/AppAboutPanel.hpp"

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "app/about/AboutView.hpp"
#include "app/core/AccessibleText.hpp"
#include "app/coordinator/AppCoordinator.hpp"
#include "app/core/KeyboardNavigation.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/core/RetiredWindows.hpp"
#include "appmodel/AppIdentity.hpp"
#include "platform/desktop/PowerState.hpp"

namespace quorlane {

namespace {

// Kept for the life of the process once made; closing only hides it.
QPointer<QWidget>& aboutWindow() {
    static QPointer<QWidget> window;
    return window;
}

QWidget* makeWindow() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName("aboutWindow");
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QString::fromStdString("About " + AppIdentity::displayName()));
    window->setMinimumSize(AppAboutPanel::minimumWidth, AppAboutPanel::minimumHeight);
    window->resize(AppAboutPanel::width, AppAboutPanel::height);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    new KeyboardNavigation(window);  // Escape closes it, as it does every other window
    return window;
}

}  // namespace

QWidget* AppAboutPanel::window() { return aboutWindow().data(); }

AboutView* AppAboutPanel::view() {
    QWidget* window = aboutWindow();
    if (!window || !window->layout() || window->layout()->count() == 0) return nullptr;
    const auto* scroll = qobject_cast<QScrollArea*>(window->layout()->itemAt(0)->widget());
    return scroll ? qobject_cast<AboutView*>(scroll->widget()) : nullptr;
}

void AppAboutPanel::show(ReportSource supportReport, std::shared_ptr<WindowDestructionWatching> destruction) {
    QWidget* window = aboutWindow();
    const bool made = !window;
    if (made) {
        window = makeWindow();
        aboutWindow() = window;
        // Destroyed by another client: the dead window is dropped and the next show makes one.
        NativeWindowLoss::watch(window, std::move(destruction), [lost = QPointer<QWidget>(window)] {
            if (aboutWindow() == lost) aboutWindow() = nullptr;
            RetiredWindows::retire(lost);
        });
    }
    // A reopened window keeps the place and size the user gave it.
    const QRect geometry = window->geometry();
    const bool wasPlaced = !made && window->testAttribute(Qt::WA_WState_Created);

    auto* layout = window->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) old->deleteLater();
        delete item;
    }
    AboutView::Content content;
    content.supportReport = std::move(supportReport);
    content.build = AppBuildInfo::loadMain();
    content.bundle = AppBundleInfo::main();
    content.licenses = AppIdentity::bundledLicenses(AppIdentity::displayName());
    content.homepage = QUrl(homepage);
    content.machine = [] {
        MachineFacts facts = MachineFacts::current();
        const PowerState power = PowerState::current();
        facts.lowPowerMode = power.lowPowerMode;
        facts.thermalState = power.thermalState;
        return facts;
    };
    // A screen shorter than the window scrolls it.
    auto* scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    {
        const QuietUnshownWidgets unheard;
        scroll->setWidget(new AboutView(std::move(content), scroll));
    }
    layout->addWidget(scroll);

    if (wasPlaced) window->setGeometry(geometry);
    ScreenFit::apply(window, made ? ScreenFit::Placement::centre : ScreenFit::Placement::keep);
    {
        // Its content is new at each showing: the reader hears the window, not each widget in it.
        const ShownAsOne asOne(window);
        scroll->show();
        window->show();
    }
    window->raise();
    window->activateWindow();
}

AppAboutPanel::ReportSource AppAboutPanel::liveReport(std::weak_ptr<AppCoordinator> coordinator) {
    return [coordinator = std::move(coordinator)]() -> std::string {
        if (auto live = coordinator.lock()) return live->supportReport();
        return std::string(SupportReport::liveStateUnavailable);
    };
}

}  // namespace quorlane
