#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/Lifetime.hpp"
#include "base/UUID.hpp"
#include "dictation/DictationAppProfile.hpp"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quorlane {

class DictationAppProfileForm;
class SettingsModel;

// The list of application profiles with the selected one's form beside it: add, remove (after a
// confirmation), move earlier or later. The list order is the priority; profiles are addressed by
// id, never by position, and every change leaves as a mutation of the configuration.
class DictationAppProfilesManager : public QWidget {
public:
    DictationAppProfilesManager(SettingsModel& settings, QString title, QWidget* parent = nullptr);
    ~DictationAppProfilesManager() override;

    // "Done" calls onDone when set, else dismiss (which the presenting dialog sets).
    std::function<void()> onDone;
    std::function<void()> dismiss;

    void addProfile();
    void moveSelected(int offset);
    bool canMoveSelected(int offset) const;
    void selectFirstProfileIfNeeded();
    void remove(const UUID& id);
    // "Remove": asks first; the answer comes through confirmRemoval / cancelRemoval.
    void requestRemoval();
    void confirmRemoval();
    void cancelRemoval();

    const std::optional<UUID>& selectedID() const { return selectedID_; }
    void select(std::optional<UUID> id);
    std::optional<DictationAppProfile> selectedProfile() const;
    const std::optional<UUID>& pendingRemovalID() const { return pendingRemovalID_; }
    std::string pendingRemovalName() const;
    QString title() const { return title_; }

    QListWidget* list() const { return list_; }
    QToolButton* button(const QString& label) const;
    QPushButton* doneButton() const { return done_; }
    DictationAppProfileForm* form() const { return form_; }
    QLabel* emptyList() const { return emptyList_; }
    QWidget* emptyDetail() const { return emptyDetail_; }
    QMessageBox* confirmation() const { return confirmation_; }

    // Reads the profiles again and redraws.
    void refresh();

    static QString rowSummary(const DictationAppProfile& profile);

protected:
    void showEvent(QShowEvent* event) override;

private:
    const std::vector<DictationAppProfile>& profiles() const;
    void rebuildList();
    void showDetail();

    SettingsModel& settings_;
    QString title_;
    std::optional<UUID> selectedID_;
    std::optional<UUID> pendingRemovalID_;
    std::vector<UUID> shownIDs_;
    QListWidget* list_;
    QLabel* emptyList_;
    QStackedWidget* listStack_;
    QStackedWidget* detail_;
    QWidget* emptyDetail_;
    DictationAppProfileForm* form_ = nullptr;
    QToolButton* add_;
    QToolButton* remove_;
    QToolButton* earlier_;
    QToolButton* later_;
    QPushButton* done_;
    QPointer<QMessageBox> confirmation_;  // made anew after another program destroyed it
    std::uint64_t observer_ = 0;
    Lifetime lifetime_;
};

}  // namespace quorlane
