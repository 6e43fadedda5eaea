#pragma once

#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

class SystemPromptEditor;
class TranscriptRewritePresetControls;

// "Rewrite prompts": the preset controls, which hand back the whole rewrite section, and the
// editors of the system prompt and of the transcript prompt template.
class RewritePromptsSection : public DictationSection {
public:
    RewritePromptsSection(SettingsModel& settings, QWidget* parent = nullptr);

    TranscriptRewritePresetControls* presets() const { return presets_; }
    SystemPromptEditor* systemPrompt() const { return systemPrompt_; }
    SystemPromptEditor* templatePrompt() const { return templatePrompt_; }

private:
    TranscriptRewritePresetControls* presets_;
    SystemPromptEditor* systemPrompt_;
    SystemPromptEditor* templatePrompt_;
};

}  // namespace quorlane
