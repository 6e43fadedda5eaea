/*
 * Ties two checkboxes to configuration fields and derives the state of everything below the first
 * one from the stored configuration, not from the checkbox. The constructor registers its refresh
 * callbacks first and calls refresh() last, when every widget they touch exists.
 */
#include "app/settings/dictation/SpokenCommandsSection.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>

#include "app/settings/SettingControls.hpp"
#include "app/settings/dictation/SpokenCommandGrammarEditor.hpp"

namespace quorlane {

SpokenCommandsSection::SpokenCommandsSection(SettingsModel& settings, QWidget* parent)
    : DictationSection(settings, parent) {
    auto [enable, refreshEnable] = SettingControls::toggle(
        QStringLiteral("Enable spoken commands"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.speechToText.commands.enabled; }), this);
    enable_ = enable;
    rows()->addRow(enable_);
    onRefresh(refreshEnable);
    auto [requirePrefix, refreshRequirePrefix] = SettingControls::toggle(
        QStringLiteral("Require activation phrase"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.speechToText.commands.requirePrefix; }), this);
    requirePrefix_ = requirePrefix;
    rows()->addRow(requirePrefix_);
    onRefresh(refreshRequirePrefix);

    grammar_ = new SpokenCommandGrammarEditor(settings_, this);
    // The opacity is set once and stays; dimming is switched by enabling the effect, as a disabled
    // effect draws the editor unchanged.
    dimming_ = new QGraphicsOpacityEffect(grammar_);
    dimming_->setOpacity(0.55);
    grammar_->setGraphicsEffect(dimming_);
    rows()->addRow(grammar_);

    onRefresh([this] {
        const bool on = settings_.config().speechToText.commands.enabled;
        requirePrefix_->setEnabled(on);
        grammar_->setEnabled(on);
        dimming_->setEnabled(!on);
        grammar_->refresh();
    });
    refresh();
}

// The effect reports 0.55 even while disabled, so its enabled state decides first: 1.0 with
// commands on, 0.55 with them off.
double SpokenCommandsSection::grammarOpacity() const { return dimming_->isEnabled() ? dimming_->opacity() : 1.0; }

}  // namespace quorlane
