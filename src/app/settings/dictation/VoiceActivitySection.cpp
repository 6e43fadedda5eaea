/*
 * Builds a switch and a table-driven set of numeric fields, each bound to its own configuration
 * value. A refresh callback shows or hides the field rows by the stored switch state. It walks
 * fields_ and dereferences each entry, so the loop that fills the array has to run before the
 * closing refresh().
 */
#include "app/settings/dictation/VoiceActivitySection.hpp"

#include <QCheckBox>
#include <QFormLayout>

#include "app/settings/NumericSettingField.hpp"
#include "app/settings/SettingControls.hpp"

namespace quorlane {

VoiceActivitySection::VoiceActivitySection(SettingsModel& settings, QWidget* parent)
    : DictationSection(settings, parent) {
    auto [enable, refreshEnable] = SettingControls::toggle(
        QStringLiteral("Auto-stop on silence (VAD)"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.speechToText.vad.enabled; }), this);
    enable_ = enable;
    rows()->addRow(enable_);
    onRefresh(refreshEnable);

    struct VadRow {
        const char* title;
        SettingsModel::Field<double> value;
        int minimumDecimals;
        const char* unit;
    };
    // The order here is the order on screen and the order fields() promises its callers. The array
    // size is fixed by fieldCount: an extra entry does not compile, but a missing one does and
    // leaves a row with a null title.
    const std::array<VadRow, fieldCount> vadRows{{
        {"Speech sensitivity", [](Configuration& c) -> double& { return c.speechToText.vad.speechSensitivity; }, 1,
         "\u00D7"},
        {"Stop sensitivity", [](Configuration& c) -> double& { return c.speechToText.vad.silenceSensitivity; }, 1,
         "\u00D7"},
        {"Silence before stop", [](Configuration& c) -> double& { return c.speechToText.vad.silenceTimeout; }, 1,
         "seconds"},
        {"Query maximum", [](Configuration& c) -> double& { return c.speechToText.vad.maxDuration; }, 0, "seconds"},
        {"Dictation maximum", [](Configuration& c) -> double& { return c.speechToText.vad.dictationMaxDuration; }, 0,
         "seconds"},
    }};
    for (int i = 0; i < fieldCount; ++i) {
        const auto& vadRow = vadRows[static_cast<std::size_t>(i)];
        // Decoded as UTF-8 like the unit below, where the multiplication sign is not ASCII.
        const QString title = QString::fromUtf8(vadRow.title);
        auto* field = new NumericSettingField(title, settings_.bind<double>(vadRow.value), vadRow.minimumDecimals, 2,
                                              QString::fromUtf8(vadRow.unit), this);
        rows()->addRow(title, field);
        fields_[static_cast<std::size_t>(i)] = field;
    }

    onRefresh([this] {
        const bool on = settings_.config().speechToText.vad.enabled;
        for (auto* field : fields_) {
            rows()->setRowVisible(field, on);
            // Hidden fields are refreshed as well, so their values are current when the switch
            // brings them back.
            field->refresh();
        }
    });
    refresh();
}

}  // namespace quorlane
