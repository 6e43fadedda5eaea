#pragma once

class QFormLayout;

namespace quorlane {

class SettingsModel;

// Puts the microphone block and the speech-readiness check into the pane's "Dictation" section
// (`dictation`, the section's form), and the "Practice dictation" and "App profiles" sections into
// the pane's column: practice right after "Dictation", profiles after "Vocabulary and formatting"
// when that section is already there. Call once, from the Dictation pane's constructor.
void addDictationSettingsSections(SettingsModel& settings, QFormLayout* dictation);

}  // namespace quorlane
