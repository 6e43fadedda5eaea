#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/RunningApplication.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/SettingsPane.hpp"

class QLabel;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class QToolBar;

namespace quorlane {

class SettingsPaneWidget;

// The settings window: a sidebar of the panes that exist for the registered features and the
// selected pane beside it (General when the selection names no existing pane). While a Models
// pane exists a toolbar offers "Refresh" and "Show in File Manager".
class SettingsWindow : public QWidget {
public:
    static constexpr int width = 760;
    static constexpr int initialHeight = 620;
    static constexpr int minimumHeight = 520;
    static constexpr int maximumHeight = 4000;

    SettingsWindow(SettingsModel& settings, SettingsNavigationModel& navigation, const ModelsPaneSource& models,
                   std::function<std::vector<RunningApplication>()> runningApplications = {}, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Told when the window closes (the controller's windowWillClose).
    std::function<void()> onClose;
    // Told when the window is shown while a Models pane exists.
    std::function<void()> onModelsAppear;

    // The pane the detail shows and its widget.
    SettingsPane shownPane() const { return shown_; }
    SettingsPaneWidget* paneWidget(SettingsPane pane) const;
    QListWidget* sidebar() const { return sidebar_; }
    QToolBar* toolbar() const { return toolbar_; }

    // Redraws the sidebar, the toolbar and every built pane from the models.
    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SettingsPaneWidget* buildPane(SettingsPane pane);
    bool hasModels() const;

    SettingsModel& settings_;
    SettingsNavigationModel& navigation_;
    const ModelsPaneSource& models_;
    std::function<std::vector<RunningApplication>()> runningApplications_;
    QListWidget* sidebar_;
    QStackedWidget* detail_;
    QToolBar* toolbar_;
    QLabel* fileNotice_;
    std::map<SettingsPane, QScrollArea*> pages_;
    SettingsPane shown_ = SettingsPane::general;
    std::vector<SettingsPane> sidebarPanes_;
    std::uint64_t observer_ = 0;
};

}  // namespace quorlane
