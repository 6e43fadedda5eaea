#include "app/settings/SettingsWindow.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <utility>

#include "app/core/AccessibleText.hpp"
#include "app/core/KeyboardNavigation.hpp"
#include "app/core/WheelFocusGuard.hpp"
#include "app/settings/AgentSettingsView.hpp"
#include "app/settings/DictationSettingsView.hpp"
#include "app/settings/GeneralSettingsView.hpp"
#include "app/settings/GesturesSettingsView.hpp"
#include "app/settings/ModelsSettingsView.hpp"
#include "app/settings/SettingsPaneWidget.hpp"
#include "app/settings/VisionSettingsView.hpp"
#include "appmodel/AppIdentity.hpp"

namespace quorlane {

namespace {

QIcon paneIcon(SettingsPane pane, const QStyle* style) {
    switch (pane) {
        case SettingsPane::general: return style->standardIcon(QStyle::SP_FileDialogDetailedView);
        case SettingsPane::gestures: return style->standardIcon(QStyle::SP_TitleBarNormalButton);
        case SettingsPane::dictation: return style->standardIcon(QStyle::SP_MediaVolume);
        case SettingsPane::vision: return style->standardIcon(QStyle::SP_FileDialogContentsView);
        case SettingsPane::agent: return style->standardIcon(QStyle::SP_CommandLink);
        case SettingsPane::models: return style->standardIcon(QStyle::SP_DriveHDIcon);
    }
    std::unreachable();
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsModel& settings, SettingsNavigationModel& navigation,
                               const ModelsPaneSource& models,
                               std::function<std::vector<RunningApplication>()> runningApplications, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings), navigation_(navigation), models_(models),
      runningApplications_(std::move(runningApplications)) {
    setWindowTitle(QString::fromStdString(AppIdentity::displayName()) + QStringLiteral(" Settings"));
    setObjectName(QStringLiteral("QuorlaneSettings"));
    setMinimumSize(width, minimumHeight);
    setMaximumSize(width, maximumHeight);
    resize(width, initialHeight);
    new WheelFocusGuard(this);
    new KeyboardNavigation(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolbar_ = new QToolBar(this);
    QAction* refreshModels = toolbar_->addAction(QStringLiteral("Refresh"), this, [this] {
        if (models_.onRefresh) models_.onRefresh();
    });
    refreshModels->setShortcut(QKeySequence::Refresh);
    toolbar_->addAction(QStringLiteral("Show in File Manager"), this, [this] {
        if (models_.onReveal) models_.onReveal();
    });
    column->addWidget(toolbar_);
    fileNotice_ = new QLabel(this);
    fileNotice_->setObjectName(QStringLiteral("fileNotice"));
    fileNotice_->setWordWrap(true);
    fileNotice_->setContentsMargins(12, 6, 12, 6);
    fileNotice_->setStyleSheet(QStringLiteral("color: #b45309;"));
    fileNotice_->hide();
    column->addWidget(fileNotice_);
    auto* split = new QHBoxLayout;
    split->setSpacing(0);
    sidebar_ = new QListWidget(this);
    sidebar_->setMinimumWidth(175);
    sidebar_->setMaximumWidth(220);
    sidebar_->setFixedWidth(195);
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setAccessibleName(QStringLiteral("Settings panes"));
    detail_ = new QStackedWidget(this);
    split->addWidget(sidebar_);
    split->addWidget(detail_, 1);
    column->addLayout(split, 1);

    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0) return;
        auto pane = enumFromName<SettingsPane>(sidebar_->item(row)->data(Qt::UserRole).toString().toStdString());
        if (pane && navigation_.selection() != pane) navigation_.select(*pane);
    });
    // The window opens with the keys on the sidebar, not on the toolbar above it.
    sidebar_->setFocus(Qt::OtherFocusReason);
    // A newer window replaces the callback; this one's does nothing once the window is gone.
    navigation_.onChange = [window = QPointer<SettingsWindow>(this)] {
        if (window) window->refresh();
    };
    observer_ = settings_.addObserver([this] { refresh(); });
    refresh();
}

SettingsWindow::~SettingsWindow() {
    settings_.removeObserver(observer_);
}

bool SettingsWindow::hasModels() const {
    const auto panes = SettingsPanes::visible(settings_.registered());
    return std::find(panes.begin(), panes.end(), SettingsPane::models) != panes.end();
}

SettingsPaneWidget* SettingsWindow::buildPane(SettingsPane pane) {
    switch (pane) {
        case SettingsPane::general: return new GeneralSettingsView(settings_);
        case SettingsPane::gestures: return new GesturesSettingsView(settings_);
        case SettingsPane::agent: return new AgentSettingsView(settings_, models_);
        case SettingsPane::models: return new ModelsSettingsView(settings_, models_);
        case SettingsPane::vision: return new VisionSettingsView(settings_, models_, runningApplications_);
        case SettingsPane::dictation: return new DictationSettingsView(settings_, models_);
    }
    std::unreachable();
}

SettingsPaneWidget* SettingsWindow::paneWidget(SettingsPane pane) const {
    auto it = pages_.find(pane);
    return it == pages_.end() ? nullptr : static_cast<SettingsPaneWidget*>(it->second->widget());
}

void SettingsWindow::refresh() {
    const auto panes = SettingsPanes::visible(settings_.registered());
    // The sidebar is rebuilt only when what it lists changed (refreshes come twice a second, and
    // a selection made in the sidebar arrives while the list is still handling the click).
    const QSignalBlocker quiet(sidebar_);
    if (panes != sidebarPanes_) {
        sidebarPanes_ = panes;
        sidebar_->clear();
        for (SettingsPane pane : panes) {
            auto* item = new QListWidgetItem(paneIcon(pane, style()), QString::fromUtf8(SettingsPanes::title(pane).data()),
                                             sidebar_);
            item->setData(Qt::UserRole, QString::fromUtf8(enumName(pane).data()));
        }
    }
    int selectedRow = -1;
    for (std::size_t i = 0; i < panes.size(); ++i)
        if (navigation_.selection() == panes[i]) selectedRow = static_cast<int>(i);
    if (sidebar_->currentRow() != selectedRow) sidebar_->setCurrentRow(selectedRow);
    if (selectedRow < 0) sidebar_->clearSelection();
    toolbar_->setVisible(hasModels());
    const auto& notice = settings_.fileNotice();
    fileNotice_->setVisible(notice.has_value());
    if (notice) fileNotice_->setText(QStringLiteral("\u26A0 ") + QString::fromStdString(*notice));

    shown_ = SettingsPanes::shown(navigation_.selection(), settings_.registered());
    if (!pages_.contains(shown_)) {
        // Built and brought up to date before it shows: a screen reader hears of its widgets
        // once, and reads what they hold when the pane comes into view.
        auto* page = new QScrollArea(detail_);
        {
            const QuietUnshownWidgets unheard;
            page->setWidgetResizable(true);
            page->setFrameShape(QFrame::NoFrame);
            page->setWidget(buildPane(shown_));
            detail_->addWidget(page);
            pages_[shown_] = page;
            paneWidget(shown_)->refresh();
        }
    }
    // A page shows and hides only here while the window is up: the reader hears the page, not
    // each of its widgets, on the way in and on the way out alike.
    if (QWidget* const leaving = detail_->currentWidget(); leaving != pages_[shown_]) {
        const ShownAsOne leavingAsOne(leaving);
        const ShownAsOne comingAsOne(pages_[shown_]);
        detail_->setCurrentWidget(pages_[shown_]);
    }
    // Only the pane in view: one out of view catches up when it comes into view, so each change
    // reaches a screen reader once, from what the person can see, and a move between panes costs
    // the reader nothing from the others.
    paneWidget(shown_)->refresh();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onClose) onClose();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (hasModels() && onModelsAppear) onModelsAppear();
}

}  // namespace quorlane
