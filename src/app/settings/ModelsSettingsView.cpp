/*
 * Chooses its content once, at construction: a manager put into the source later does not replace
 * the notice, and pane_ then keeps its null default.
 */
#include "app/settings/ModelsSettingsView.hpp"

#include <QLabel>
#include <QLayout>

#include "app/models/ModelsPane.hpp"

namespace quorlane {

ModelsSettingsView::ModelsSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent)
    : SettingsPaneWidget(settings, parent) {
    if (models.manager) {
        pane_ = new ModelsPane(models.manager, this);
        layout()->addWidget(pane_);
    } else {
        auto* none = new QLabel(QStringLiteral("The model manager is not available."), this);
        none->setForegroundRole(QPalette::PlaceholderText);
        layout()->addWidget(none);
    }
    finish();
}

}  // namespace quorlane
