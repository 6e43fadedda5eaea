#pragma once

#include <array>

#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

class NumericSettingField;

// "Generation": the rewrite's output limit, sampling and time limit as five numbers. The fields
// write what is typed; validation clamps it and the fields then show the stored value.
class RewriteGenerationSection : public DictationSection {
public:
    static constexpr int fieldCount = 5;

    RewriteGenerationSection(SettingsModel& settings, QWidget* parent = nullptr);

    // In order: maximum output, temperature, top P, repetition penalty, timeout.
    const std::array<NumericSettingField*, fieldCount>& fields() const { return fields_; }

    // The rewrite's time limit in whole seconds (halves away from zero); written as typed.
    static SettingBinding<int> timeoutSeconds(SettingsModel& settings);
    // The token limit as a whole number (stored as a 64-bit count).
    static SettingBinding<int> maxTokens(SettingsModel& settings);

private:
    std::array<NumericSettingField*, fieldCount> fields_{};
};

}  // namespace quorlane
