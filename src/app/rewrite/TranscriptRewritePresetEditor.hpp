/*
 * Declares a dialog that edits a seeded set of preset fields and reports the result through a
 * callback, leaving storage to its user.
 */
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "rewrite/TranscriptRewritePresetControlsState.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorlane {

// The sheet that names a preset before it is saved or updated.
class TranscriptRewritePresetEditor : public QDialog {
    Q_OBJECT
public:
    TranscriptRewritePresetEditor(TranscriptRewritePresetControlsState::EditorSeed seed, QWidget* parent = nullptr);

    // Receives the name and summary with outer whitespace trimmed, just before the dialog accepts.
    std::function<void(std::string name, std::string summary, TranscriptRewriteIntensity intensity)> onSave;

    QLineEdit* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    bool showsDuplicateWarning() const;

private:
    void refresh();

    TranscriptRewritePresetControlsState::EditorSeed seed_;
    // These widgets are children of the dialog, which deletes them with itself.
    QLineEdit* name_;
    QPlainTextEdit* summary_;
    QComboBox* intensity_;
    QLabel* directive_;
    QWidget* duplicate_;
    QPushButton* save_;
};

}  // namespace quorlane
