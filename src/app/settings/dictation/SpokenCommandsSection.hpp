#pragma once

#include "app/settings/dictation/DictationSection.hpp"

class QCheckBox;
class QGraphicsOpacityEffect;

namespace quorlane {

class SpokenCommandGrammarEditor;

// "Spoken commands": the two switches and the grammar editor, which is disabled and dimmed
// while spoken commands are off.
class SpokenCommandsSection : public DictationSection {
public:
    SpokenCommandsSection(SettingsModel& settings, QWidget* parent = nullptr);

    QCheckBox* enableSwitch() const { return enable_; }
    QCheckBox* requirePrefixSwitch() const { return requirePrefix_; }
    SpokenCommandGrammarEditor* grammarEditor() const { return grammar_; }
    double grammarOpacity() const;

private:
    QCheckBox* enable_;
    QCheckBox* requirePrefix_;
    SpokenCommandGrammarEditor* grammar_;
    QGraphicsOpacityEffect* dimming_;
};

}  // namespace quorlane
