/*
 * Shows how many app profiles are configured and opens the sheet that edits them. The row keeps no
 * copy of the profiles: refresh reads the count and the button text from the settings model, once
 * at construction and again from the observer registered there. showManager builds a sheet around
 * a new manager, and the sheet's finished signal clears both pointers so that a later click starts
 * afresh.
 */
#include "app/settings/dictation/DictationAppProfilesEditor.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "app/core/AccessibleText.hpp"
#include "app/core/KeyboardNavigation.hpp"
#include "app/core/ModalDialog.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationAppProfilesManager.hpp"

namespace quorlane {

DictationAppProfilesEditor::DictationAppProfilesEditor(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), count_(new QLabel(this)), button_(new QPushButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Configured profiles"), this);
    row->addWidget(label);
    row->addStretch(1);
    count_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(count_);
    row->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [this] { showManager(); });
    // The returned id is kept because the destructor needs it to unregister. The direct call below
    // fills the row at once, without waiting for a first change.
    observer_ = settings_.addObserver(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    refresh();
}

DictationAppProfilesEditor::~DictationAppProfilesEditor() { settings_.removeObserver(observer_); }

QString DictationAppProfilesEditor::profileCount(const SettingsModel& settings) {
    const auto& profiles = settings.config().speechToText.appProfiles;
    if (profiles.empty()) return QStringLiteral("None");
    const auto enabled = std::ranges::count_if(profiles, &DictationAppProfile::enabled);
    return QStringLiteral("%1 total, %2 enabled").arg(profiles.size()).arg(enabled);
}

void DictationAppProfilesEditor::refresh() {
    count_->setText(profileCount(settings_));
    button_->setText(settings_.config().speechToText.appProfiles.empty() ? QStringLiteral("Add profile…")
                                                                        : QStringLiteral("Manage profiles…"));
}

void DictationAppProfilesEditor::showManager() {
    // The QPointer reads as null once the dialog is destroyed, so this test holds after a close
    // too. A second click only brings the open sheet forward.
    if (sheet_ && sheet_->isVisible()) {
        sheet_->raise();
        sheet_->activateWindow();
        return;
    }
    // A new manager each time: no selection carries over from an earlier showing. A screen
    // reader hears of its widgets once, and reads them as the sheet shows.
    std::optional<QuietUnshownWidgets> quiet(std::in_place);
    sheet_ = new QDialog(window());
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowTitle(QStringLiteral("App profiles"));
    sheet_->setMinimumSize(780, 620);
    sheet_->resize(860, 700);
    auto* layout = new QVBoxLayout(sheet_);
    layout->setContentsMargins(0, 0, 0, 0);
    manager_ = new DictationAppProfilesManager(settings_, QStringLiteral("App profiles"), sheet_);
    manager_->dismiss = [sheet = sheet_] { sheet->accept(); };
    layout->addWidget(manager_);
    // Tab runs as the sheet is laid out: the list and its buttons, the form, then Done.
    new KeyboardNavigation(sheet_);
    // Closing deletes the sheet and the manager inside it. manager_ is a plain pointer and would
    // dangle after that, so it is cleared here together with sheet_.
    connect(sheet_, &QDialog::finished, this, [this] {
        sheet_ = nullptr;
        manager_ = nullptr;
    });
    ScreenFit::apply(sheet_, ScreenFit::Placement::overParent);
    // The guard sits in an optional so that it can end here, before the sheet opens, instead of at
    // the end of the function.
    quiet.reset();
    ModalDialog::open(sheet_);
}

}  // namespace quorlane
