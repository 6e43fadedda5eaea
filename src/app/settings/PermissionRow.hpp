#pragma once

#include <QWidget>

#include "app/settings/SettingsModel.hpp"

class QLabel;
class QPushButton;

namespace quorlane {

// One permission: its title, then "Granted" (green) or a "Grant…" button that asks the
// application to request it.
class PermissionRow : public QWidget {
public:
    PermissionRow(const QString& title, Permission permission, SettingsModel& settings, QWidget* parent = nullptr);
    void refresh();

private:
    Permission permission_;
    SettingsModel& settings_;
    QLabel* granted_;
    QPushButton* grant_;
};

}  // namespace quorlane
