#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "app/settings/RunningApplication.hpp"
#include "app/settings/SettingsModel.hpp"

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace quorlane {

// The applications window search never captures: one row per listed identity with a remove
// button, a menu of the running applications not listed yet, and a field for any identity.
class DenylistEditor : public QWidget {
public:
    DenylistEditor(SettingsModel& settings, std::function<std::vector<RunningApplication>()> running,
                   QWidget* parent = nullptr);
    void refresh();

    QLineEdit* manualField() const { return manual_; }
    QToolButton* addMenuButton() const { return addRunning_; }

private:
    void fillMenu();

    SettingsModel& settings_;
    std::function<std::vector<RunningApplication>()> running_;
    QVBoxLayout* rows_;
    QToolButton* addRunning_;
    QLineEdit* manual_;
    std::vector<std::string> shown_;
    bool shownOnce_ = false;
};

}  // namespace quorlane
