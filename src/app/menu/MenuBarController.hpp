#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "appmodel/AppViewState.hpp"
#include "appmodel/FeatureID.hpp"
#include "appmodel/FeatureRunState.hpp"
#include "appmodel/MenuRendering.hpp"
#include "appmodel/Permission.hpp"
#include "geometry/SideFraction.hpp"
#include "geometry/ZoneKind.hpp"
#include "input/Modifier.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "search/WindowSearchConfiguration.hpp"
#include "windows/Anchor.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorlane {

class ChordEditor;

// The tray icon and its menu: the application's everyday surface. The menu is built once and from
// then on only re-rendered: titles, ticks, enabled states and visibility change, rows are never
// added or removed. It holds no configuration: every user action leaves through one of the `on…`
// callbacks, and what the menu shows comes only from render(). Main thread only.
class MenuBarController final : public MenuRendering {
public:
    // Builds the tray icon and the whole menu. The icon is shown when a tray exists.
    MenuBarController();
    ~MenuBarController() override;
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // Brings every item in line with the state; keeps nothing of it and never calls back.
    void render(const MenuRenderState& state) override;
    void render(const AppViewState& state, bool startsAtLogin, const std::string& version,
                const std::string& displayName, const std::map<FeatureID, ModelStatus>& modelStatuses,
                const std::map<FeatureID, PermissionSet>& missingPermissions,
                const std::map<SpeechToTextBackend, ModelStatus>& sttEngineStatuses,
                const std::set<SpeechToTextBackend>& sttDownloadedBackends,
                const std::map<FeatureID, FeatureRunState>& featureRunStates,
                const std::set<FeatureID>& registeredFeatures);

    void setPreviousDictationAvailable(bool available);
    void setPreviousDictationAudioAvailable(bool available);
    void setPreviousComparisonAvailable(bool available);

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }

    // The tray icon's ink for the panel's theme as the desktop says it: light on a dark panel,
    // dark on a light one; the application palette's text colour when the desktop says nothing.
    void setPanelIsDark(std::optional<bool> dark);

    // The engine rows' names before their status.
    static std::string engineTitle(SpeechToTextBackend backend);

    // What the user asked for. An unset callback makes its item do nothing.
    std::function<void(bool)> onToggleMove;
    std::function<void(bool)> onToggleResize;
    std::function<void(Modifier)> onSetMoveChord;
    std::function<void(Modifier)> onSetResizeChord;
    std::function<void(Anchor)> onSetAnchor;
    std::function<void(bool)> onToggleSnapEnabled;
    std::function<void(ZoneKind, bool)> onToggleZoneKind;
    std::function<void(SideFraction)> onSetSideFraction;
    std::function<void(bool)> onToggleSTTEnabled;
    std::function<void(SpeechToTextBackend)> onSetSTTBackend;
    std::function<void(bool)> onToggleHyperMode;
    std::function<void()> onReviewPreviousComparison;
    std::function<void()> onPastePreviousDictation;
    std::function<void()> onReprocessPreviousDictation;
    std::function<void()> onShowRewriteLab;
    std::function<void(bool)> onToggleAgentEnabled;
    std::function<void()> onRunAgentGoal;
    std::function<void()> onShowScreenInventory;
    std::function<void()> onAbortAgent;
    std::function<void(bool)> onToggleWindowSearchEnabled;
    std::function<void(WindowSearchConfiguration::DescribeBackend)> onSetDescribeBackend;
    std::function<void()> onSearchWindows;
    std::function<void()> onSearchWindowsByVoice;
    std::function<void(Modifier)> onSetSTTHotkey;
    std::function<void(std::string)> onSetVlmModel;
    std::function<void()> onShowModels;
    std::function<void(Permission)> onGrantPermission;
    std::function<void(bool)> onToggleStartAtLogin;
    std::function<void()> onRequestAccessibility;
    std::function<void()> onOpenConfig;
    std::function<void()> onMenuWillOpen;
    std::function<void()> onShowAbout;
    std::function<void()> onQuit;

private:
    struct VlmRow {
        std::string id;
        std::string title;
        QAction* item;
    };

    void build();
    void buildSnapping(QMenu* submenu);
    void buildSpeechToText(QMenu* submenu);
    void buildWindowSearch(QMenu* submenu);
    void buildAgent(QMenu* submenu);
    QAction* addToggle(QMenu* menu, const char* title, std::function<void(bool)> MenuBarController::* callback);
    QAction* addCommand(QMenu* menu, const char* title, std::function<void()> MenuBarController::* callback);
    QAction* addHeader(QMenu* menu, const char* title);
    QAction* addPermissionRow(QMenu* menu, const char* permission);

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;

    QAction* statusLineItem_ = nullptr;
    QAction* moveItem_ = nullptr;
    QAction* resizeItem_ = nullptr;
    std::unique_ptr<ChordEditor> moveChordEditor_;
    std::unique_ptr<ChordEditor> resizeChordEditor_;
    QAction* anchorBottomRightItem_ = nullptr;
    QAction* anchorNearestItem_ = nullptr;
    QAction* snapParentItem_ = nullptr;
    QAction* snapEnabledItem_ = nullptr;
    std::vector<std::pair<ZoneKind, QAction*>> zoneItems_;
    std::vector<std::pair<SideFraction, QAction*>> sideFractionItems_;
    QAction* sttParentItem_ = nullptr;
    QAction* sttEnabledItem_ = nullptr;
    QAction* sttHyperModeItem_ = nullptr;
    QAction* reviewPreviousComparisonItem_ = nullptr;
    QAction* pastePreviousDictationItem_ = nullptr;
    QAction* reprocessPreviousDictationItem_ = nullptr;
    bool previousComparisonAvailable_ = false;
    bool previousDictationAvailable_ = false;
    bool previousDictationAudioAvailable_ = false;
    bool soundServerMissing_ = false;  // from the last MenuRenderState
    std::vector<std::pair<SpeechToTextBackend, QAction*>> sttBackendItems_;
    std::unique_ptr<ChordEditor> sttHotkeyEditor_;
    QAction* windowSearchParentItem_ = nullptr;
    QAction* windowSearchEnabledItem_ = nullptr;
    std::vector<std::pair<WindowSearchConfiguration::DescribeBackend, QAction*>> describeBackendItems_;
    QAction* searchWindowsItem_ = nullptr;
    QAction* searchWindowsByVoiceItem_ = nullptr;
    std::vector<VlmRow> vlmModelItems_;
    QAction* sttModelStatusItem_ = nullptr;
    QAction* windowSearchModelStatusItem_ = nullptr;
    QAction* agentParentItem_ = nullptr;
    QAction* agentEnabledItem_ = nullptr;
    QAction* agentScreenItem_ = nullptr;
    QAction* agentModeItem_ = nullptr;
    QAction* agentPlannerStatusItem_ = nullptr;
    QAction* runAgentItem_ = nullptr;
    QAction* showScreenInventoryItem_ = nullptr;
    QAction* abortAgentItem_ = nullptr;
    QAction* showModelsItem_ = nullptr;
    QAction* sttMicItem_ = nullptr;
    QAction* windowSearchScreenItem_ = nullptr;
    QAction* loginItem_ = nullptr;
    QAction* accessibilityItem_ = nullptr;
    QAction* aboutItem_ = nullptr;
    QAction* quitItem_ = nullptr;
};

}  // namespace quorlane
