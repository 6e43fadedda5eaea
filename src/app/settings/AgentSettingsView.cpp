/*
 * Builds the settings pane for the computer-use agent, from its switch down to the permissions it
 * needs. The constructor does the whole job: each control edits one configuration field through a
 * binding made from a small accessor, and registers a refresher that brings it back in line with
 * the stored value. The refreshers keep plain pointers to their widgets, which is sound because
 * each of those widgets is created with the pane as parent.
 */
#include "app/settings/AgentSettingsView.hpp"

#include <QFormLayout>
#include <QLayout>

#include "agent/AgentPlannerPrompt.hpp"
#include "app/settings/ModalitySectionView.hpp"
#include "app/settings/PermissionRow.hpp"
#include "app/settings/SettingControls.hpp"
#include "app/settings/SystemPromptEditor.hpp"

namespace quorlane {

AgentSettingsView::AgentSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent)
    : SettingsPaneWidget(settings, parent) {
    auto* agent = addSection(QStringLiteral("Computer-use agent (experimental)"),
                             QStringLiteral("The agent ships inert (dry-run, deny-by-default). Actions are gated by "
                                            "the safety policy and can never bypass destructive-action confirmation."));
    // The helper returns the widget together with the function that updates it, so both halves
    // have to be used: one goes into the form, the other to onRefresh. A toggle added without its
    // refresher would not follow changes made elsewhere.
    auto [enable, refreshEnable] = SettingControls::toggle(
        QStringLiteral("Enable agent"), settings_.bind<bool>([](Configuration& c) -> bool& { return c.agent.enabled; }),
        this);
    agent->addRow(enable);
    onRefresh(refreshEnable);

    // A modality section is a finished widget, not a form row, so it goes straight into the pane's
    // own layout.
    layout()->addWidget(makeModalitySection(models, ModelModality::planner, QStringLiteral("Planner backend & model"), this));

    auto* grounding = addSection(
        QStringLiteral("Target grounding"),
        QStringLiteral("Grounded targeting can use the planner model's coarse-to-fine zoom path or the bundled "
                       "LocateAnything GGUF localizer when its model file is downloaded."));
    auto [grounded, refreshGrounded] = SettingControls::toggle(
        QStringLiteral("Use grounded targeting"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.agent.vlmPlanner.grounded; }), this);
    grounding->addRow(grounded);
    onRefresh(refreshGrounded);

    QWidget* groundingModel = makeModalitySection(models, ModelModality::grounding, QStringLiteral("Grounding model"), this);
    groundingModel->setObjectName(QStringLiteral("groundingModelSection"));
    layout()->addWidget(groundingModel);
    // Tied to the grounded targeting switch: while that is off, the model section stays visible
    // but cannot be used. It is a refresher and not a one-time call, so the section follows later
    // changes of the switch.
    onRefresh([this, groundingModel] { groundingModel->setEnabled(settings_.config().agent.vlmPlanner.grounded); });

    auto* prompt = addSection(QStringLiteral("Planner prompt"));
    // Edits the planner's stored prompt and is given the built-in one as the default to return to.
    auto* editor = new SystemPromptEditor(
        QStringLiteral("Planner system prompt"),
        settings_.bind<std::string>([](Configuration& c) -> std::string& { return c.agent.vlmPlanner.systemPrompt; }),
        std::string(AgentPlannerPrompt::system),
        QStringLiteral("Sent to the planner VLM with each screenshot — it must constrain the model to emit the single "
                       "next action as strict computer-use JSON (the decoder expects that schema). Edit with care. "
                       "Leave empty to reset to the default."),
        this);
    prompt->addRow(editor);
    onRefresh([editor] { editor->refresh(); });

    auto* permissions = addSection(QStringLiteral("Permissions"));
    for (const auto& [title, permission] : {std::pair{QStringLiteral("Accessibility"), Permission::accessibility},
                                            std::pair{QStringLiteral("Screen Recording"), Permission::screenRecording}}) {
        auto* row = new PermissionRow(title, permission, settings_, this);
        permissions->addRow(row);
        onRefresh([row] { row->refresh(); });
    }
    // Comes after the last section and refresher, so that the first refresh covers the complete
    // pane.
    finish();
    refresh();
}

}  // namespace quorlane
