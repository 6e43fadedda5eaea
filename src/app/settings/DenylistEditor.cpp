/*
 * Edits the list of application ids that window search leaves out. Additions come from a menu of
 * running applications or from a typed id, removals from a button on each row, and all of them go
 * through the settings model. The handlers leave the rows alone; refresh() rebuilds them from the
 * configuration once the list differs from the copy last shown.
 */
#include "app/settings/DenylistEditor.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/AccessibleText.hpp"

namespace quorlane {

DenylistEditor::DenylistEditor(SettingsModel& settings, std::function<std::vector<RunningApplication>()> running,
                               QWidget* parent)
    : QWidget(parent), settings_(settings), running_(std::move(running)) {
    setObjectName(QStringLiteral("denylistEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The rows have a layout of their own, so refresh() can empty it without touching the add
    // controls below.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(4);
    column->addLayout(rows_);
    auto* add = new QHBoxLayout;
    addRunning_ = new QToolButton(this);
    addRunning_->setText(QStringLiteral("Add running app…"));
    addRunning_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(addRunning_);
    addRunning_->setMenu(menu);
    // Built when it opens: the running applications change while the window is open.
    connect(menu, &QMenu::aboutToShow, this, [this] { fillMenu(); });
    add->addWidget(addRunning_);
    manual_ = new QLineEdit(this);
    manual_->setPlaceholderText(QStringLiteral("or an application id, e.g. org.keepassxc.KeePassXC"));
    manual_->setAccessibleName(QStringLiteral("Application id to exclude"));
    connect(manual_, &QLineEdit::returnPressed, this, [this] {
        // The text is copied out before the field is cleared, since clearing first would lose it.
        const std::string typed = manual_->text().toStdString();
        manual_->clear();
        settings_.addVisionDenylist(typed);
    });
    add->addWidget(manual_, 1);
    column->addLayout(add);
    refresh();
}

void DenylistEditor::fillMenu() {
    QMenu* menu = addRunning_->menu();
    // Drops the entries of the previous opening, along with their connections, so they do not pile
    // up.
    menu->clear();
    // Without a source function, nothing counts as running.
    const auto running = running_ ? running_() : std::vector<RunningApplication>{};
    for (const auto& app : RunningApplications::addable(running, settings_.config().windowSearch.sensitiveBundleDenylist)) {
        auto* action = menu->addAction(QString::fromStdString(app.name + "  \u00B7  " + app.bundleID));
        // Copied into the handler, because the list of applications is gone by the time an entry
        // is chosen.
        const std::string id = app.bundleID;
        connect(action, &QAction::triggered, this, [this, id] { settings_.addVisionDenylist(id); });
    }
}

void DenylistEditor::refresh() {
    const auto& list = settings_.config().windowSearch.sensitiveBundleDenylist;
    // The flag matters for an empty list: it equals the initial empty copy, so without the flag
    // the first call would return early and "No apps excluded." would never appear.
    if (shownOnce_ && list == shown_) return;  // the rows are rebuilt only when the list changed
    shownOnce_ = true;
    shown_ = list;
    while (auto* item = rows_->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so both are released. The widget goes
        // later, not at once, because a refresh may be running inside the click of that very row's
        // remove button.
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (list.empty()) {
        auto* none = new QLabel(QStringLiteral("No apps excluded."), this);
        none->setForegroundRole(QPalette::PlaceholderText);
        rows_->addWidget(none);
        return;
    }
    // Names are looked up only during a rebuild, so a row keeps its name until the list itself
    // changes, even if the application starts or quits meanwhile.
    const auto running = running_ ? running_() : std::vector<RunningApplication>{};
    for (const auto& id : list) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(QString::fromStdString(RunningApplications::nameFor(id, running)), row));
        auto* identity = new QLabel(QString::fromStdString(id), row);
        identity->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(identity);
        line->addStretch(1);
        auto* remove = new QToolButton(row);
        remove->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));
        remove->setAutoRaise(true);
        remove->setToolTip(QStringLiteral("Remove ") + QString::fromStdString(id));
        AccessibleText::setName(remove, QStringLiteral("Remove ") + QString::fromStdString(id));
        // The id is captured by value; a reference would point into the list this click changes.
        connect(remove, &QToolButton::clicked, this, [this, id] { settings_.removeVisionDenylist(id); });
        line->addWidget(remove);
        rows_->addWidget(row);
    }
}

}  // namespace quorlane
