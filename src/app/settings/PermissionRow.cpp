/*
 * Puts a granted label and a request button in one row and shows exactly one of them, as the
 * model's granted map says. A click only hands the permission to the model's callback. The row
 * doesn't observe the model itself, so its owner must call refresh() after the map changes.
 */
#include "app/settings/PermissionRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorlane {

PermissionRow::PermissionRow(const QString& title, Permission permission, SettingsModel& settings, QWidget* parent)
    : QWidget(parent), permission_(permission), settings_(settings) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(title, this));
    row->addStretch(1);
    granted_ = new QLabel(QStringLiteral("\u2714 Granted"), this);
    granted_->setStyleSheet(QStringLiteral("color: #2e9d3a;"));
    grant_ = new QPushButton(QStringLiteral("Grant…"), this);
    row->addWidget(granted_);
    row->addWidget(grant_);
    connect(grant_, &QPushButton::clicked, this, [this] {
        if (settings_.onRequestPermission) settings_.onRequestPermission(permission_);
    });
    refresh();
}

void PermissionRow::refresh() {
    const auto& granted = settings_.granted();
    const auto it = granted.find(permission_);
    // A permission the map doesn't list counts as not granted, just like one stored as false.
    const bool isGranted = it != granted.end() && it->second;
    granted_->setVisible(isGranted);
    grant_->setVisible(!isGranted);
}

}  // namespace quorlane
