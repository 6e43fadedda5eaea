#pragma once

#include "app/settings/dictation/DictationSection.hpp"

class QCheckBox;

namespace quorlane {

// "Transcript processing": the switch of the language-model rewrite and, while it is on, where
// the dictated text goes: an orange note for a remote provider, a grey one when it stays here, and
// a warning while it points at an on-device model this build cannot run.
class TranscriptProcessingSection : public DictationSection {
public:
    TranscriptProcessingSection(SettingsModel& settings, QWidget* parent = nullptr);

    QCheckBox* enableSwitch() const { return enable_; }
    QWidget* remoteNote() const { return remoteNote_; }
    QWidget* localNote() const { return localNote_; }
    QWidget* endpointNeededNote() const { return endpointNeededNote_; }

private:
    QCheckBox* enable_;
    QWidget* remoteNote_;
    QWidget* localNote_;
    QWidget* endpointNeededNote_;
};

}  // namespace quorlane
