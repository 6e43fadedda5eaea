#pragma once

#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

// "Generation": the rewrite's output limit, sampling and time limit as five numbers. The fields
// write what is typed; validation clamps it and the fields then show the stored value.
class RewriteGenerationSection : public DictationSection {
public:
    RewriteGenerationSection(SettingsModel& settings, QWidget* parent = nullptr);

    // The rewrite's time limit in whole seconds (halves away from zero); written as typed.
    static SettingBinding<int> timeoutSeconds(SettingsModel& settings);
    // The token limit as a whole number (stored as a 64-bit count).
    static SettingBinding<int> maxTokens(SettingsModel& settings);
};

}  // namespace quorlane
