/*
 * Builds a pane of two sections, one for login and configuration and one for the application's
 * identity. The controls keep no settings of their own: clicks go out through the model's
 * callbacks, and the login toggle registers a refresher that brings it back in line with the
 * model.
 */
#include "app/settings/GeneralSettingsView.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "app/settings/SettingControls.hpp"
#include "appmodel/AppIdentity.hpp"

namespace quorlane {

GeneralSettingsView::GeneralSettingsView(SettingsModel& settings, QWidget* parent)
    : SettingsPaneWidget(settings, parent) {
    auto* system = addSection(QStringLiteral("System"));
    // Bound by hand to a pair of model functions, where the gesture toggles name a Configuration
    // field. While no callback is set, a click on the toggle changes nothing in the model.
    SettingBinding<bool> startsAtLogin{[this] { return settings_.startsAtLogin(); },
                                       [this](bool on) {
                                           if (settings_.onSetStartsAtLogin) settings_.onSetStartsAtLogin(on);
                                       }};
    auto [loginToggle, refreshLogin] = SettingControls::toggle(QStringLiteral("Start at login"), startsAtLogin, this);
    system->addRow(loginToggle);
    onRefresh(refreshLogin);
    auto* openConfig = new QPushButton(QStringLiteral("Open config file…"), this);
    connect(openConfig, &QPushButton::clicked, this, [this] {
        if (settings_.onOpenConfigFile) settings_.onOpenConfigFile();
    });
    system->addRow(openConfig);

    auto* about = addSection(QStringLiteral("About"));
    const QString name = QString::fromStdString(AppIdentity::displayName());
    auto* version = new QLabel(name + QStringLiteral("  \u00B7  ") + QString::fromStdString(AppIdentity::version()), this);
    // Lets the user select and copy the version text with the mouse.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    about->addRow(QStringLiteral("Version"), version);
    auto* showAbout = new QPushButton(QStringLiteral("About ") + name + QStringLiteral("\u2026"), this);
    connect(showAbout, &QPushButton::clicked, this, [this] {
        if (settings_.onShowAbout) settings_.onShowAbout();
    });
    about->addRow(showAbout);
    finish();
}

}  // namespace quorlane
