/*
 * Fits the microphone, readiness, practice and profile widgets into a settings pane that is
 * already built. It climbs from the form to its section and on to the pane's column, so the form
 * must be installed in its widgets before the call. Places in the column are looked up at that
 * moment, not fixed in advance.
 */
#include "app/settings/dictation/DictationSettingsSections.hpp"

#include <QBoxLayout>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>

#include "app/settings/dictation/DictationAppProfilesEditor.hpp"
#include "app/settings/dictation/DictationPracticeView.hpp"
#include "app/settings/dictation/DictationSection.hpp"
#include "app/settings/dictation/MicrophoneSettingsView.hpp"
#include "app/settings/dictation/SpeechReadinessView.hpp"

namespace quorlane {

namespace {

// The index just after `widget` in the column, or the end.
int sectionsIndexAfter(QBoxLayout* column, QWidget* widget) {
    // A null widget and one the column does not hold both give -1 and so the end: 3 in a column of
    // three, while a widget at index 1 gives 2.
    const int index = widget ? column->indexOf(widget) : -1;
    return index < 0 ? column->count() : index + 1;
}

// Looks at direct children only, so a box of the same title nested inside another section is not
// taken.
QWidget* sectionsGroupTitled(QWidget* pane, const QString& title) {
    for (auto* box : pane->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        if (box->title() == title) return box;
    return nullptr;
}

}  // namespace

void addDictationSettingsSections(SettingsModel& settings, QFormLayout* dictation) {
    auto* section = dictation->parentWidget();
    auto* pane = section ? section->parentWidget() : nullptr;
    auto* column = pane ? qobject_cast<QBoxLayout*>(pane->layout()) : nullptr;

    // Right under "Enable dictation"; the readiness check closes the section.
    dictation->insertRow(std::min(1, dictation->rowCount()), new MicrophoneSettingsView(settings, section));
    dictation->addRow(new SpeechReadinessView(settings, section));
    // Without a box layout on the pane, the two rows above stay and the practice and profile
    // sections are not built.
    if (!column) return;

    auto* practiceBox = new QGroupBox(QStringLiteral("Practice dictation"), pane);
    auto* practice = new QFormLayout(practiceBox);
    practice->addRow(new DictationPracticeView(settings, practiceBox));
    column->insertWidget(sectionsIndexAfter(column, section), practiceBox);

    auto* profilesBox = new QGroupBox(QStringLiteral("App profiles"), pane);
    auto* profiles = new QFormLayout(profilesBox);
    profiles->addRow(new DictationAppProfilesEditor(settings, profilesBox));
    auto* vocabulary = sectionsGroupTitled(pane, QStringLiteral("Vocabulary and formatting"));
    // With Dictation, Practice and Vocabulary at 0, 1 and 2, `at` is 3 and the footer goes to 4.
    // Without Vocabulary the profiles land at 2, right after Practice.
    const int at = sectionsIndexAfter(column, vocabulary ? vocabulary : practiceBox);
    column->insertWidget(at, profilesBox);
    auto* footer = dictationCaptionLabel(QStringLiteral("Profiles are checked in order when recording begins. "
                                                        "Unspecified values inherit global Dictation settings, and the "
                                                        "resolved profile stays fixed for the whole session."),
                                         pane);
    column->insertWidget(at + 1, footer);
}

}  // namespace quorlane
