#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "base/Lifetime.hpp"

class QLabel;
class QPushButton;

namespace quorlane {

class DictationAppProfilesManager;
class SettingsModel;

// The "App profiles" row of the Dictation settings: how many profiles there are, and a button
// that opens the profiles manager in a sheet (a fresh one each time).
class DictationAppProfilesEditor : public QWidget {
public:
    explicit DictationAppProfilesEditor(SettingsModel& settings, QWidget* parent = nullptr);
    ~DictationAppProfilesEditor() override;

    // "None", or "3 total, 1 enabled".
    static QString profileCount(const SettingsModel& settings);

    void showManager();
    // The sheet while it is shown.
    QDialog* sheet() const { return sheet_; }
    DictationAppProfilesManager* manager() const { return manager_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* button() const { return button_; }

    void refresh();

private:
    SettingsModel& settings_;
    QLabel* count_;
    QPushButton* button_;
    QPointer<QDialog> sheet_;
    DictationAppProfilesManager* manager_ = nullptr;
    std::uint64_t observer_ = 0;
    Lifetime lifetime_;
};

}  // namespace quorlane
