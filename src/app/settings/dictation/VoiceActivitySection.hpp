#pragma once

#include <array>

#include "app/settings/dictation/DictationSection.hpp"

class QCheckBox;

namespace quorlane {

class NumericSettingField;

// "Voice activity detection": the auto-stop switch and, while it is on, the detector's
// sensitivities, the silence before a stop and the two safety maximums.
class VoiceActivitySection : public DictationSection {
public:
    static constexpr int fieldCount = 5;

    VoiceActivitySection(SettingsModel& settings, QWidget* parent = nullptr);

    QCheckBox* enableSwitch() const { return enable_; }
    // In order: speech sensitivity, stop sensitivity, silence before stop, query and dictation maximum.
    const std::array<NumericSettingField*, fieldCount>& fields() const { return fields_; }

private:
    QCheckBox* enable_;
    std::array<NumericSettingField*, fieldCount> fields_{};
};

}  // namespace quorlane
