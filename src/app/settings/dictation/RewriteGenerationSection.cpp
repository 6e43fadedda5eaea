/*
 * Fills a settings form with five number rows, each bound to one value of the
 * transcript-processing configuration. Maximum output and timeout go through adapters that narrow
 * the stored type to int on reading and widen it on writing; the other three bind straight to
 * doubles. One helper fills the array slot, the form row and the refresh callback together, so
 * call order is also display order.
 */
#include "app/settings/dictation/RewriteGenerationSection.hpp"

#include <QFormLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/settings/NumericSettingField.hpp"

namespace quorlane {

namespace {

int generationWholeNumber(double value) {
    // std::clamp would let a NaN through, because its comparisons are all false, and casting NaN
    // to int is undefined.
    if (std::isnan(value)) return 0;
    // Both int limits are exact as doubles, so the cast stays in range: 2.5 gives 3, -2.5 gives -3
    // and 1e12 gives INT_MAX.
    return static_cast<int>(std::clamp(std::round(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

}  // namespace

SettingBinding<int> RewriteGenerationSection::timeoutSeconds(SettingsModel& settings) {
    auto binding = settings.bind<double>(
        [](Configuration& c) -> double& { return c.speechToText.transcriptProcessing.timeout; });
    return {[binding] { return generationWholeNumber(binding.get()); },
            [binding](int seconds) { binding.set(static_cast<double>(seconds)); }};
}

SettingBinding<int> RewriteGenerationSection::maxTokens(SettingsModel& settings) {
    auto binding = settings.bind<std::int64_t>(
        [](Configuration& c) -> std::int64_t& { return c.speechToText.transcriptProcessing.maxTokens; });
    // A stored 3000000000 reads as 2147483647; the larger number stays in the configuration until
    // the setter writes a new one.
    return {[binding] { return static_cast<int>(std::clamp<std::int64_t>(binding.get(), INT_MIN, INT_MAX)); },
            [binding](int tokens) { binding.set(tokens); }};
}

RewriteGenerationSection::RewriteGenerationSection(SettingsModel& settings, QWidget* parent)
    : DictationSection(settings, parent) {
    // The counter lives in the mutable lambda, so the first call fills slot 0 and the fifth slot
    // 4. A further call would write past the array unless fieldCount grows with it.
    auto add = [this, next = std::size_t{0}](const QString& title, NumericSettingField* field) mutable {
        fields_[next++] = field;
        rows()->addRow(title, field);
        onRefresh([field] { field->refresh(); });
    };
    auto real = [this](SettingsModel::Field<double> field) { return settings_.bind<double>(field); };

    add(QStringLiteral("Maximum output"),
        new NumericSettingField(QStringLiteral("Maximum output"), maxTokens(settings_), QStringLiteral("tokens"), this));
    add(QStringLiteral("Temperature"),
        new NumericSettingField(
            QStringLiteral("Temperature"),
            real([](Configuration& c) -> double& { return c.speechToText.transcriptProcessing.temperature; }), 2, 2,
            {}, this));
    add(QStringLiteral("Top P"),
        new NumericSettingField(QStringLiteral("Top P"),
                                real([](Configuration& c) -> double& { return c.speechToText.transcriptProcessing.topP; }),
                                2, 2, {}, this));
    add(QStringLiteral("Repetition penalty"),
        new NumericSettingField(
            QStringLiteral("Repetition penalty"),
            real([](Configuration& c) -> double& { return c.speechToText.transcriptProcessing.repetitionPenalty; }), 2,
            2, {}, this));
    add(QStringLiteral("Timeout"), new NumericSettingField(QStringLiteral("Timeout"), timeoutSeconds(settings_),
                                                           QStringLiteral("seconds"), this));
}

}  // namespace quorlane
