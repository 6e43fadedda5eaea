/*
 * Puts the preset controls above two prompt editors, all working on the same transcript-processing
 * configuration. The editors write one string each through a binding, while a preset change sends
 * back the complete structure. Data returns through the refresh callback, which reads the stored
 * configuration again and brings the three widgets in line with it, so a preset's prompts show up
 * in the editors.
 */
#include "app/settings/dictation/RewritePromptsSection.hpp"

#include <QFormLayout>

#include "app/rewrite/TranscriptRewritePresetControls.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/SystemPromptEditor.hpp"

namespace quorlane {

RewritePromptsSection::RewritePromptsSection(SettingsModel& settings, QWidget* parent)
    : DictationSection(settings, parent) {
    presets_ = new TranscriptRewritePresetControls(settings_.config().speechToText.transcriptProcessing,
                                                   TranscriptRewritePresetControls::Presentation::settingsForm,
                                                   std::nullopt, 300, this);
    // A preset choice, save or delete replaces the whole section at once.
    presets_->onChange = [this](const TranscriptProcessingConfiguration& chosen) {
        // With no update handler set, a preset change is dropped here and the stored configuration
        // stays as it was.
        if (!settings_.onUpdate) return;
        // The structure also holds the temperature, top P, token limit and timeout, so a preset
        // change overwrites those as well as the prompts. The lambda keeps its own copy and does
        // not depend on the reference parameter staying alive.
        settings_.send([chosen](Configuration& c) { c.speechToText.transcriptProcessing = chosen; });
    };
    rows()->addRow(presets_);

    systemPrompt_ = new SystemPromptEditor(
        QStringLiteral("System prompt"),
        settings_.bind<std::string>(
            [](Configuration& c) -> std::string& { return c.speechToText.transcriptProcessing.systemPrompt; }),
        TranscriptProcessingConfiguration::defaultSystemPrompt(),
        QStringLiteral("Defines what the rewrite may change. Quorlane appends and validates a required JSON response "
                       "schema; the default preserves meaning and only fixes clear transcription, grammar, "
                       "punctuation, formatting, and redundant speech."),
        this);
    rows()->addRow(systemPrompt_);
    templatePrompt_ = new SystemPromptEditor(
        QStringLiteral("Transcript prompt template"),
        settings_.bind<std::string>(
            [](Configuration& c) -> std::string& { return c.speechToText.transcriptProcessing.userPromptTemplate; }),
        TranscriptProcessingConfiguration::defaultUserPromptTemplate(),
        QStringLiteral("Use {{transcript}} where the selected transcript should be injected. If the placeholder is "
                       "omitted, Quorlane safely appends the transcript after this text."),
        this);
    rows()->addRow(templatePrompt_);

    // Registered last, when all three widgets exist, since the callback uses each of them without
    // a null check.
    onRefresh([this] {
        // Read from the settings on each refresh, not captured once, so the comparison below sees
        // the current values.
        const auto& stored = settings_.config().speechToText.transcriptProcessing;
        // Rebuilding the preset menu closes it, so it is redrawn only when the section changed.
        if (!(presets_->configuration() == stored)) presets_->setConfiguration(stored);
        systemPrompt_->refresh();
        templatePrompt_->refresh();
    });
}

}  // namespace quorlane
