/*
 * Shows a tray icon and builds the menu behind it once, in the constructor; later calls update the
 * existing rows and add none. A click leaves through a callback member, which is tested before it
 * is called, and a ticked row is first put back to its rendered state. The owner is expected to
 * change its configuration and call render, which copies settings, model statuses, permissions and
 * run states into the rows. A few flags are stored here between renders: whether the sound server
 * is missing, and whether a previous dictation, its audio or a comparison is available.
 */
#include "app/menu/MenuBarController.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>

#include <array>
#include <cmath>
#include <utility>

#include "app/menu/ChordEditor.hpp"
#include "app/menu/MenuKeyboardReach.hpp"
#include "appmodel/PermissionMenuItem.hpp"
#include "appmodel/SttMenuRoster.hpp"
#include "appmodel/VlmMenuRow.hpp"
#include "input/ModifierNames.hpp"
#include "base/Clamp.hpp"
#include "base/EnumNames.hpp"
#include "models/ModelModality.hpp"
#include "models/ShortReason.hpp"
#include "models/VLMModelCatalog.hpp"

namespace quorlane {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const char* zoneTitle(ZoneKind kind) {
    switch (kind) {
        case ZoneKind::halves: return "Halves (edges)";
        case ZoneKind::quarters: return "Quarters (corners)";
        case ZoneKind::maximize: return "Maximize (top edge)";
        case ZoneKind::center: return "Center";
    }
    // Reaching this call is undefined behaviour, so a new zone kind needs a case above before a
    // value of it gets here. Leaving out a default lets the compiler warn about a missing case.
    std::unreachable();
}

const char* sideFractionTitle(SideFraction fraction) {
    switch (fraction) {
        case SideFraction::half: return "Half (½)";
        case SideFraction::third: return "Third (⅓)";
        case SideFraction::quarter: return "Quarter (¼)";
    }
    std::unreachable();
}

const char* describeBackendTitle(WindowSearchConfiguration::DescribeBackend backend) {
    using enum WindowSearchConfiguration::DescribeBackend;
    switch (backend) {
        case off: return "Off (metadata only)";
        case vurOnly: return "VUR text";
        case onDeviceVLM: return "On-device VLM";
        case localAPI: return "VLM via local API";
        case remoteAPI: return "VLM via remote API";
    }
    std::unreachable();
}

// A small window outline with a title bar, drawn in the palette's text colour so it reads on
// light and dark panels alike.
QIcon statusIcon(QColor ink) {
    QIcon icon;
    // Draws the icon separately at each size instead of scaling one picture, so the outline keeps
    // a usable thickness on small panels.
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // A twelfth of the side, but at least 1.5 pixels: side 16 would give 1.33 and is raised to
        // 1.5, side 24 gives 2.
        const qreal stroke = std::max<qreal>(1.5, side / 12.0);
        // The margins are 12% left and right and 20% above and below, which centres the frame. For
        // side 24 it starts at (2.88, 4.8) and measures 18.24 by 14.4.
        const QRectF frame(side * 0.12, side * 0.2, side * 0.76, side * 0.6);
        QPen pen(ink, stroke);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame, side * 0.08, side * 0.08);
        QPainterPath titleBar;
        titleBar.addRoundedRect(QRectF(frame.left(), frame.top(), frame.width(), frame.height() * 0.28), side * 0.08,
                                side * 0.08);
        painter.fillPath(titleBar, ink);
        // Painting ends before the pixmap is handed to the icon, so the icon receives the finished
        // drawing.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Gives the note for an engine that is downloading, loading, being checked or has failed. An
// engine with no status, or with a status of another kind, yields no note, and render passes that
// absence on to the roster.
std::optional<std::string> transientNote(const std::map<SpeechToTextBackend, ModelStatus>& statuses,
                                         SpeechToTextBackend backend) {
    const auto found = statuses.find(backend);
    if (found == statuses.end()) return std::nullopt;
    const ModelStatus& status = found->second;
    switch (status.kind) {
        case ModelStatus::Kind::downloading:
            // A percentage is shown only for a finite fraction. When the fraction is absent, NaN
            // or infinite, control falls to the next return, which gives the note without a
            // number.
            if (status.fraction && std::isfinite(*status.fraction))
                return "↻ downloading " + std::to_string(clampedPercent(*status.fraction)) + "%";
            return "↻ downloading…";
        case ModelStatus::Kind::loading: return "↻ loading…";
        case ModelStatus::Kind::checking: return status.glyph() + " " + status.menuLabel();
        case ModelStatus::Kind::failed: return "⚠ " + ShortReason::label(status);
        default: return std::nullopt;
    }
}

// A feature with no entry in the map counts as not running, so the commands that depend on it are
// disabled.
bool isRunning(const std::map<FeatureID, FeatureRunState>& states, FeatureID id) {
    const auto found = states.find(id);
    return found != states.end() && found->second.kind == FeatureRunState::Kind::running;
}

// A feature with no entry counts as lacking nothing. The callers in render negate the result, so a
// missing entry is passed on as a permission that is held.
bool lacks(const std::map<FeatureID, PermissionSet>& missing, FeatureID id, Permission permission) {
    const auto found = missing.find(id);
    return found != missing.end() && found->second.contains(permission);
}

// A status line ("Model: …"): a failure's reason shortened in the row, whole in its tooltip.
void applyStatusLine(QAction* item, const std::string& prefix, const std::map<FeatureID, ModelStatus>& statuses,
                     FeatureID id) {
    const auto found = statuses.find(id);
    item->setText(qs(prefix + (found == statuses.end() ? "—" : ShortReason::label(found->second))));
    // Without a status the tooltip is reset, so the reason for an earlier failure does not linger;
    // Qt then falls back to the row's own text.
    item->setToolTip(found == statuses.end() ? QString() : qs(ShortReason::fullReason(found->second)));
}

void applyPermissionRow(QAction* item, const PermissionMenuItemState& state) {
    item->setText(qs(state.title));
    item->setEnabled(state.enabled);
}

// Qt flips a checkable item before its handler runs. Ticks change only through rendering, so the
// flip is undone and the value the click asked for is returned.
bool takeRequestedTick(QAction* item) {
    const bool requested = item->isChecked();
    // This does not run the handler again: setChecked emits toggled, not triggered, and the rows
    // are connected to triggered. Example: a row rendered off arrives here checked, is set back to
    // off, and true is returned.
    item->setChecked(!requested);
    return requested;
}

}  // namespace

MenuBarController::MenuBarController()
    : menu_(std::make_unique<QMenu>()), statusItem_(std::make_unique<QSystemTrayIcon>()) {
    statusItem_->setIcon(statusIcon(QApplication::palette().color(QPalette::WindowText)));
    statusItem_->setToolTip(QStringLiteral("quorlane"));
    // Creates the rows whose pointers render and the setters use without a null check, so it has
    // to finish before either can be called.
    build();
    reachByKeyboard(menu_.get());
    // Only the top-level menu reports its opening.
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] {
        if (onMenuWillOpen) onMenuWillOpen();
    });
    // The tray icon does not take ownership of the menu, so the menu must outlive it; the
    // destructor sees to that.
    statusItem_->setContextMenu(menu_.get());
    // A left click opens the same menu; the context click is handled by the tray itself.
    QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated, menu_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Other activation reasons are ignored here. The visibility test keeps a
                         // click from popping up a menu that is already open, and the menu appears
                         // at the pointer because the click carries no position.
                         if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) menu_->popup(QCursor::pos());
                     });
    statusItem_->show();
}

// Redraws the icon for the panel behind it: light ink for true, dark ink for false. Without a
// value the panel's shade is unknown and the application's own text colour is used, as in the
// constructor.
void MenuBarController::setPanelIsDark(std::optional<bool> dark) {
    const QColor ink = !dark ? QApplication::palette().color(QPalette::WindowText)
                             : (*dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1e, 0x1e, 0x1e));
    statusItem_->setIcon(statusIcon(ink));
}

// The parts are released by hand in a fixed order, so that it does not depend on the order in
// which the members are declared.
MenuBarController::~MenuBarController() {
    if (statusItem_) statusItem_->hide();
    // The editors' submenus hang in menu_: remove them before the menu goes.
    moveChordEditor_.reset();
    resizeChordEditor_.reset();
    sttHotkeyEditor_.reset();
    // The tray icon goes before the menu, because it still points to the menu as its context menu.
    statusItem_.reset();
    menu_.reset();
}

// Used for the initial row text and again in each render, where the row's status suffix is
// appended to it.
std::string MenuBarController::engineTitle(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    switch (backend) {
        case appleSpeechAnalyzer: return "System Speech (on-device)";
        case whisper: return "Whisper (on-device)";
        case parakeet: return "Parakeet (on-device)";
        case nemotron: return "Nemotron (on-device)";
        case localAPI: return "Local API";
        case remoteAPI: return "Remote API";
    }
    std::unreachable();
}

// Adds a checkable row that reports the requested value. The callback is passed as a pointer to a
// member and looked up at the time of the click, because the menu is built in the constructor,
// before an owner can assign its callbacks. An unset callback makes the click do nothing.
QAction* MenuBarController::addToggle(QMenu* menu, const char* title,
                                      std::function<void(bool)> MenuBarController::* callback) {
    QAction* item = menu->addAction(QString::fromUtf8(title));
    item->setCheckable(true);
    QObject::connect(item, &QAction::triggered, menu_.get(), [this, item, callback] {
        // The tick is restored before the callback runs. If the callback renders at once, its
        // result stands; restoring afterwards could overwrite it.
        const bool value = takeRequestedTick(item);
        if (this->*callback) (this->*callback)(value);
    });
    return item;
}

// Like addToggle, finds the callback through the member pointer at click time, so one assigned or
// replaced after construction is used.
QAction* MenuBarController::addCommand(QMenu* menu, const char* title,
                                       std::function<void()> MenuBarController::* callback) {
    QAction* item = menu->addAction(QString::fromUtf8(title));
    QObject::connect(item, &QAction::triggered, menu_.get(), [this, callback] {
        if (this->*callback) (this->*callback)();
    });
    return item;
}

// A disabled row cannot be triggered, so it serves as a caption for the rows below it.
QAction* MenuBarController::addHeader(QMenu* menu, const char* title) {
    QAction* item = menu->addAction(QString::fromUtf8(title));
    item->setEnabled(false);
    return item;
}

// The permission is given by its enumerator name and parsed back on a click. A name that matches
// no Permission makes the click do nothing, without any message, so a renamed enumerator must be
// changed in the callers too. The title stays blank until render fills it.
QAction* MenuBarController::addPermissionRow(QMenu* menu, const char* permission) {
    QAction* item = menu->addAction(QString());
    item->setData(QString::fromUtf8(permission));
    QObject::connect(item, &QAction::triggered, menu_.get(), [this, item] {
        const auto named = enumFromName<Permission>(item->data().toString().toStdString());
        if (named && onGrantPermission) onGrantPermission(*named);
    });
    return item;
}

// Creates the menu from top to bottom, in the order the user sees it. Rows added with an empty
// title, such as the status line, Move, Resize, About and Quit, get their text in render, so a
// first render has to come before the menu is useful.
void MenuBarController::build() {
    QMenu* menu = menu_.get();

    statusLineItem_ = menu->addAction(QString());
    statusLineItem_->setEnabled(false);
    menu->addSeparator();

    addHeader(menu, "Gestures");
    moveItem_ = addToggle(menu, "", &MenuBarController::onToggleMove);
    resizeItem_ = addToggle(menu, "", &MenuBarController::onToggleResize);

    moveChordEditor_ = std::make_unique<ChordEditor>("Move Chord", [this](Modifier m) {
        if (onSetMoveChord) onSetMoveChord(m);
    });
    // Adding the action does not hand over the submenu: the editor still owns it and removes it
    // when the editor is reset.
    menu->addAction(moveChordEditor_->parentItem());
    resizeChordEditor_ = std::make_unique<ChordEditor>("Resize Chord", [this](Modifier m) {
        if (onSetResizeChord) onSetResizeChord(m);
    });
    menu->addAction(resizeChordEditor_->parentItem());

    QMenu* anchorMenu = menu->addMenu(QStringLiteral("Resize Anchor"));
    anchorBottomRightItem_ = anchorMenu->addAction(QStringLiteral("Bottom-Right (pin top-left)"));
    anchorNearestItem_ = anchorMenu->addAction(QStringLiteral("Nearest Corner"));
    // Both rows share one handler. It captures the item and the anchor by value, since the list of
    // pairs is gone once the loop ends.
    for (const auto& [item, anchor] : {std::pair{anchorBottomRightItem_, Anchor::bottomRight},
                                       std::pair{anchorNearestItem_, Anchor::nearestCorner}}) {
        item->setCheckable(true);
        QObject::connect(item, &QAction::triggered, menu, [this, item, anchor] {
            // The returned value is dropped because this is a choice, not a switch: clicking the
            // anchor that is already ticked asks for the same anchor again instead of clearing it.
            // The other single-choice rows in this menu do the same.
            takeRequestedTick(item);
            if (onSetAnchor) onSetAnchor(anchor);
        });
    }

    QMenu* snapMenu = menu->addMenu(QStringLiteral("Snapping"));
    // The submenu's own action is kept so that render can change the title seen in the parent
    // menu. The features' submenus are also hidden and shown through theirs.
    snapParentItem_ = snapMenu->menuAction();
    buildSnapping(snapMenu);
    menu->addSeparator();

    // Rows that shorten a failure's reason carry it whole as their tooltip.
    QMenu* sttMenu = menu->addMenu(QStringLiteral("Speech to Text"));
    sttMenu->setToolTipsVisible(true);
    sttParentItem_ = sttMenu->menuAction();
    buildSpeechToText(sttMenu);

    QMenu* searchMenu = menu->addMenu(QStringLiteral("Window Search"));
    searchMenu->setToolTipsVisible(true);
    windowSearchParentItem_ = searchMenu->menuAction();
    buildWindowSearch(searchMenu);

    QMenu* agentMenu = menu->addMenu(QStringLiteral("Agent (experimental)"));
    agentMenu->setToolTipsVisible(true);
    agentParentItem_ = agentMenu->menuAction();
    buildAgent(agentMenu);

    showModelsItem_ = addCommand(menu, "Settings…", &MenuBarController::onShowModels);
    menu->addSeparator();
    loginItem_ = addToggle(menu, "Start at Login", &MenuBarController::onToggleStartAtLogin);
    menu->addSeparator();
    accessibilityItem_ = menu->addAction(QString());
    accessibilityItem_->setCheckable(true);
    QObject::connect(accessibilityItem_, &QAction::triggered, menu, [this] {
        // The tick shows whether access is granted, which a click cannot decide. The flip is
        // undone and just the request goes out; the tick follows at a later render.
        takeRequestedTick(accessibilityItem_);
        if (onRequestAccessibility) onRequestAccessibility();
    });
    menu->addSeparator();
    addCommand(menu, "Open Config File…", &MenuBarController::onOpenConfig);
    menu->addSeparator();
    aboutItem_ = addCommand(menu, "", &MenuBarController::onShowAbout);
    quitItem_ = addCommand(menu, "", &MenuBarController::onQuit);
    quitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void MenuBarController::buildSnapping(QMenu* submenu) {
    snapEnabledItem_ = addToggle(submenu, "Enabled", &MenuBarController::onToggleSnapEnabled);
    submenu->addSeparator();
    addHeader(submenu, "Zones");
    // The centre zone is not a drag target and gets no row.
    for (const ZoneKind kind : dragTriggerCases) {
        QAction* row = submenu->addAction(QString::fromUtf8(zoneTitle(kind)));
        row->setCheckable(true);
        // The row carries its kind as the enumerator's name, and the handler turns it back with
        // enumFromName. Both ends use the same names, so the round trip holds as long as the data
        // is written from enumName.
        row->setData(qs(std::string(enumName(kind))));
        QObject::connect(row, &QAction::triggered, menu_.get(), [this, row] {
            // Zones are independent switches, so here the requested value matters and is passed
            // along with the kind.
            const bool on = takeRequestedTick(row);
            const auto named = enumFromName<ZoneKind>(row->data().toString().toStdString());
            if (named && onToggleZoneKind) onToggleZoneKind(*named, on);
        });
        // Kept next to its kind so that render can go straight through the pairs without parsing
        // the row's data.
        zoneItems_.emplace_back(kind, row);
    }
    QMenu* sideMenu = submenu->addMenu(QStringLiteral("Side Size"));
    // One row per fraction. No action group enforces a single tick; render does so by comparing
    // each row with the one configured fraction.
    for (const SideFraction fraction : allCases<SideFraction>()) {
        QAction* row = sideMenu->addAction(QString::fromUtf8(sideFractionTitle(fraction)));
        row->setCheckable(true);
        row->setData(qs(std::string(enumName(fraction))));
        QObject::connect(row, &QAction::triggered, menu_.get(), [this, row] {
            takeRequestedTick(row);
            const auto named = enumFromName<SideFraction>(row->data().toString().toStdString());
            if (named && onSetSideFraction) onSetSideFraction(*named);
        });
        sideFractionItems_.emplace_back(fraction, row);
    }
}

void MenuBarController::buildSpeechToText(QMenu* submenu) {
    sttEnabledItem_ = addToggle(submenu, "Enabled", &MenuBarController::onToggleSTTEnabled);
    // The string must be the name of a Permission enumerator, as addPermissionRow parses it on a
    // click.
    sttMicItem_ = addPermissionRow(submenu, "microphone");
    submenu->addSeparator();
    addHeader(submenu, "Model");
    for (const SpeechToTextBackend backend : allCases<SpeechToTextBackend>()) {
        QAction* row = submenu->addAction(qs(engineTitle(backend)));
        row->setCheckable(true);
        row->setData(qs(std::string(enumName(backend))));
        QObject::connect(row, &QAction::triggered, menu_.get(), [this, row] {
            // A click on an engine asks for that engine whether or not it was ticked. Which rows
            // end up ticked is decided in render by the roster, which also takes hyper mode into
            // account.
            takeRequestedTick(row);
            const auto named = enumFromName<SpeechToTextBackend>(row->data().toString().toStdString());
            if (named && onSetSTTBackend) onSetSTTBackend(*named);
        });
        sttBackendItems_.emplace_back(backend, row);
    }
    submenu->addSeparator();
    sttHyperModeItem_ = addToggle(submenu, "Hyper Mode — compare all engines", &MenuBarController::onToggleHyperMode);
    submenu->addSeparator();
    reviewPreviousComparisonItem_ =
        addCommand(submenu, "Review Previous Transcript Choices…", &MenuBarController::onReviewPreviousComparison);
    pastePreviousDictationItem_ =
        addCommand(submenu, "Paste Previous Dictation", &MenuBarController::onPastePreviousDictation);
    reprocessPreviousDictationItem_ =
        addCommand(submenu, "Reprocess Previous Audio", &MenuBarController::onReprocessPreviousDictation);
    // These three start disabled. From then on their state comes from the availability setters,
    // and each render applies the flags those setters have stored.
    reviewPreviousComparisonItem_->setEnabled(false);
    pastePreviousDictationItem_->setEnabled(false);
    reprocessPreviousDictationItem_->setEnabled(false);
    submenu->addSeparator();
    addCommand(submenu, "Rewrite Lab…", &MenuBarController::onShowRewriteLab);
    submenu->addSeparator();
    sttHotkeyEditor_ = std::make_unique<ChordEditor>("Dictation Hotkey", [this](Modifier m) {
        if (onSetSTTHotkey) onSetSTTHotkey(m);
    });
    submenu->addAction(sttHotkeyEditor_->parentItem());
    submenu->addSeparator();
    sttModelStatusItem_ = submenu->addAction(QString());
    // Information only: render writes the model status here, and the disabled row cannot be
    // triggered.
    sttModelStatusItem_->setEnabled(false);
}

void MenuBarController::buildWindowSearch(QMenu* submenu) {
    windowSearchEnabledItem_ = addToggle(submenu, "Enabled", &MenuBarController::onToggleWindowSearchEnabled);
    windowSearchScreenItem_ = addPermissionRow(submenu, "screenRecording");
    submenu->addSeparator();
    addHeader(submenu, "Describe");
    using DescribeBackend = WindowSearchConfiguration::DescribeBackend;
    for (const DescribeBackend backend : allCases<DescribeBackend>()) {
        QAction* row = submenu->addAction(QString::fromUtf8(describeBackendTitle(backend)));
        row->setCheckable(true);
        row->setData(qs(std::string(enumName(backend))));
        QObject::connect(row, &QAction::triggered, menu_.get(), [this, row] {
            takeRequestedTick(row);
            const auto named = enumFromName<DescribeBackend>(row->data().toString().toStdString());
            if (named && onSetDescribeBackend) onSetDescribeBackend(*named);
        });
        describeBackendItems_.emplace_back(backend, row);
    }
    QMenu* vlmMenu = submenu->addMenu(QStringLiteral("VLM Model"));
    vlmMenu->setToolTipsVisible(true);
    // The catalog's vision models are read once, here. Render looks up their specs again but does
    // not add rows, so the list stays as it was at construction.
    for (const VLMModelSpec& model : VLMModelCatalog::models(ModelModality::vision)) {
        QAction* row = vlmMenu->addAction(qs(model.displayName));
        row->setCheckable(true);
        // The row carries the model's repoID itself, not an enumerator name, so the handler passes
        // the string on without parsing or checking it.
        row->setData(qs(model.repoID));
        QObject::connect(row, &QAction::triggered, menu_.get(), [this, row] {
            takeRequestedTick(row);
            if (onSetVlmModel) onSetVlmModel(row->data().toString().toStdString());
        });
        // The plain display name is stored because render replaces the row's text with a computed
        // title and needs the unmodified name to start from each time.
        vlmModelItems_.push_back({model.repoID, model.displayName, row});
    }
    submenu->addSeparator();
    searchWindowsItem_ = addCommand(submenu, "Search Windows…", &MenuBarController::onSearchWindows);
    searchWindowsByVoiceItem_ =
        addCommand(submenu, "Search Windows by Voice…", &MenuBarController::onSearchWindowsByVoice);
    submenu->addSeparator();
    windowSearchModelStatusItem_ = submenu->addAction(QString());
    windowSearchModelStatusItem_->setEnabled(false);
}

void MenuBarController::buildAgent(QMenu* submenu) {
    agentEnabledItem_ = addToggle(submenu, "Enabled", &MenuBarController::onToggleAgentEnabled);
    // The agent has its own row for this permission, apart from the one under Window Search. Both
    // ask for the same permission, but each is rendered from its own feature's enabled flag and
    // missing set.
    agentScreenItem_ = addPermissionRow(submenu, "screenRecording");
    submenu->addSeparator();
    agentModeItem_ = submenu->addAction(QString());
    agentModeItem_->setEnabled(false);
    agentPlannerStatusItem_ = submenu->addAction(QString());
    agentPlannerStatusItem_->setEnabled(false);
    submenu->addSeparator();
    runAgentItem_ = addCommand(submenu, "Run Agent Goal…", &MenuBarController::onRunAgentGoal);
    showScreenInventoryItem_ = addCommand(submenu, "Show Screen Inventory", &MenuBarController::onShowScreenInventory);
    abortAgentItem_ = addCommand(submenu, "Abort (kill-switch)", &MenuBarController::onAbortAgent);
}

void MenuBarController::render(const MenuRenderState& state) {
    // Stored before the call below, which reads it for the microphone row. A direct call to the
    // longer overload has no such argument and uses the value stored last.
    soundServerMissing_ = state.soundServerMissing;
    render(state.viewState, state.startsAtLogin, state.version, state.displayName, state.modelStatuses,
           state.missingPermissions, state.sttEngineStatuses, state.sttDownloadedBackends, state.featureRunStates,
           state.registeredFeatures);
}

// Writes the given state into the existing rows. It triggers no owner callback, because setChecked
// does not emit triggered, so an owner may render from inside a callback. The text, tick and
// enabled state of a rendered row are set afresh from the arguments and stored flags, not from
// what the row showed before.
void MenuBarController::render(const AppViewState& state, bool startsAtLogin, const std::string& version,
                               const std::string& displayName, const std::map<FeatureID, ModelStatus>& modelStatuses,
                               const std::map<FeatureID, PermissionSet>& missingPermissions,
                               const std::map<SpeechToTextBackend, ModelStatus>& sttEngineStatuses,
                               const std::set<SpeechToTextBackend>& sttDownloadedBackends,
                               const std::map<FeatureID, FeatureRunState>& featureRunStates,
                               const std::set<FeatureID>& registeredFeatures) {
    const Configuration& configuration = state.configuration;
    const SpeechToTextConfiguration& stt = configuration.speechToText;
    const WindowSearchConfiguration& search = configuration.windowSearch;
    const AgentConfiguration& agent = configuration.agent;

    statusLineItem_->setText(qs(state.statusLine));

    moveItem_->setText(qs("Move  (" + ModifierNames::text(configuration.moveChord.modifiers) + ")"));
    moveItem_->setChecked(configuration.moveEnabled);
    resizeItem_->setText(qs("Resize  (" + ModifierNames::text(configuration.resizeChord.modifiers) + ")"));
    resizeItem_->setChecked(configuration.resizeEnabled);

    // The editors work out the next chord from their ticks, so they must be rendered with the
    // current chord; stale ticks would make the next click report a wrong set.
    moveChordEditor_->render(configuration.moveChord.modifiers);
    resizeChordEditor_->render(configuration.resizeChord.modifiers);

    // Both ticks come from one configured value, so at most one of the two is set.
    anchorBottomRightItem_->setChecked(configuration.resizeAnchor == Anchor::bottomRight);
    anchorNearestItem_->setChecked(configuration.resizeAnchor == Anchor::nearestCorner);

    const bool snapping = configuration.snap.enabled;
    snapEnabledItem_->setChecked(snapping);
    snapParentItem_->setText(snapping ? QStringLiteral("Snapping") : QStringLiteral("Snapping (off)"));
    for (const auto& [kind, item] : zoneItems_) {
        item->setChecked(configuration.snap.zones.contains(kind));
        // With snapping off the rows are greyed out but keep their ticks, so the user can still
        // see which zones will apply once it is on again.
        item->setEnabled(snapping);
    }
    for (const auto& [fraction, item] : sideFractionItems_) {
        item->setChecked(configuration.snap.sideFraction == fraction);
        item->setEnabled(snapping);
    }

    // Visibility depends on whether a feature is registered, not on whether it is enabled: a
    // registered feature that is switched off keeps its submenu, where it can be switched on.
    sttParentItem_->setVisible(registeredFeatures.contains(FeatureID::speechToText));
    windowSearchParentItem_->setVisible(registeredFeatures.contains(FeatureID::windowSearch));
    agentParentItem_->setVisible(registeredFeatures.contains(FeatureID::agent));
    sttParentItem_->setText(QStringLiteral("Speech to Text"));

    sttEnabledItem_->setChecked(stt.enabled);
    // The switch itself stays clickable when the feature is off; otherwise it could not be turned
    // on from here.
    sttEnabledItem_->setEnabled(true);

    for (const auto& [backend, item] : sttBackendItems_) {
        // The roster decides the tick, the enabled state and the suffix from the configuration,
        // the download state and the transient note. This loop just applies the answer.
        const SttRosterRowState row = SttMenuRoster::row(
            backend, stt.hyperMode, stt.enabled, stt.backend,
            SttMenuRoster::downloadedState(backend, sttEngineStatuses, sttDownloadedBackends),
            transientNote(sttEngineStatuses, backend));
        item->setChecked(row.checked);
        item->setEnabled(row.enabled);
        // The text is rebuilt from the bare engine title, so suffixes from earlier renders do not
        // pile up.
        item->setText(qs(engineTitle(backend) + row.statusSuffix));
        const auto status = sttEngineStatuses.find(backend);
        item->setToolTip(status == sttEngineStatuses.end() ? QString() : qs(ShortReason::fullReason(status->second)));
    }

    sttHyperModeItem_->setChecked(stt.hyperMode);
    sttHyperModeItem_->setEnabled(stt.enabled);
    // The arguments of render say nothing about these three rows, so the stored flags are applied
    // again.
    reviewPreviousComparisonItem_->setEnabled(previousComparisonAvailable_);
    pastePreviousDictationItem_->setEnabled(previousDictationAvailable_);
    reprocessPreviousDictationItem_->setEnabled(previousDictationAudioAvailable_);

    agentParentItem_->setText(QStringLiteral("Agent (experimental)"));
    agentEnabledItem_->setChecked(agent.enabled);
    agentEnabledItem_->setEnabled(true);
    agentModeItem_->setText(qs("Mode: " + std::string(enumName(agent.policy.mode))));
    applyStatusLine(agentPlannerStatusItem_, "Planner: ", modelStatuses, FeatureID::agent);
    applyPermissionRow(agentScreenItem_,
                       PermissionMenuItem::state("Screen Recording", agent.enabled,
                                                 !lacks(missingPermissions, FeatureID::agent,
                                                        Permission::screenRecording)));
    // Starting a goal and showing the inventory need an agent that is running. Abort needs just an
    // enabled one, so it stays available when the agent is enabled but its run state is something
    // else or unknown.
    const bool agentRunning = isRunning(featureRunStates, FeatureID::agent);
    runAgentItem_->setEnabled(agentRunning);
    showScreenInventoryItem_->setEnabled(agentRunning);
    abortAgentItem_->setEnabled(agent.enabled);

    sttHotkeyEditor_->render(stt.hotkey.modifiers);

    windowSearchParentItem_->setText(QStringLiteral("Window Search"));
    windowSearchEnabledItem_->setChecked(search.enabled);
    windowSearchEnabledItem_->setEnabled(true);
    for (const auto& [backend, item] : describeBackendItems_) {
        item->setChecked(search.describeBackend == backend);
        item->setEnabled(search.enabled);
    }

    // The model choice matters only when search is on and descriptions come from the on-device
    // model. With search on and the local API chosen, this is false and the rows are told they are
    // inactive.
    const bool vlmActive = search.enabled &&
                           search.describeBackend == WindowSearchConfiguration::DescribeBackend::onDeviceVLM;
    // Stays empty when window search has no status entry, which keeps "no status" distinct from a
    // real one.
    std::optional<ModelStatus> searchStatus;
    if (const auto found = modelStatuses.find(FeatureID::windowSearch); found != modelStatuses.end())
        searchStatus = found->second;
    for (const VlmRow& row : vlmModelItems_) {
        const auto spec = VLMModelCatalog::spec(row.id, ModelModality::vision);
        // Rows are matched to the configuration by id, not by title. A configured id that is not
        // in the catalog matches no row, so false is passed for each of them.
        const VlmMenuRowState rowState = VlmMenuRow::row(row.title, row.id == search.vlmModel,
                                                         VlmMenuRow::availability(spec), vlmActive, searchStatus);
        row.item->setChecked(rowState.checked);
        row.item->setEnabled(rowState.enabled);
        row.item->setText(qs(rowState.title));
        row.item->setToolTip(qs(rowState.toolTip));
    }

    const bool searchRunning = isRunning(featureRunStates, FeatureID::windowSearch);
    searchWindowsItem_->setEnabled(searchRunning);
    searchWindowsByVoiceItem_->setEnabled(searchRunning);

    // The microphone row also takes the sound server flag, which the screen recording rows have no
    // use for; the permission alone does not tell whether there is a sound server.
    applyPermissionRow(sttMicItem_,
                       PermissionMenuItem::microphone(stt.enabled,
                                                      !lacks(missingPermissions, FeatureID::speechToText,
                                                             Permission::microphone),
                                                      soundServerMissing_));
    applyPermissionRow(windowSearchScreenItem_,
                       PermissionMenuItem::state("Screen Recording", search.enabled,
                                                 !lacks(missingPermissions, FeatureID::windowSearch,
                                                        Permission::screenRecording)));

    applyStatusLine(sttModelStatusItem_, "Model: ", modelStatuses, FeatureID::speechToText);
    applyStatusLine(windowSearchModelStatusItem_, "VLM: ", modelStatuses, FeatureID::windowSearch);

    loginItem_->setChecked(startsAtLogin);

    // While the grant is needed the row is an enabled command. In the other case it becomes a
    // ticked, disabled line, so a click cannot send another request.
    if (state.accessibilityRow == AccessibilityRow::needsGrant) {
        accessibilityItem_->setText(QStringLiteral("Accessibility: grant…"));
        accessibilityItem_->setChecked(false);
        accessibilityItem_->setEnabled(true);
    } else {
        accessibilityItem_->setText(QStringLiteral("Accessibility: granted ✓"));
        accessibilityItem_->setChecked(true);
        accessibilityItem_->setEnabled(false);
    }

    aboutItem_->setText(qs("About " + displayName + "  —  " + version));
    quitItem_->setText(qs("Quit " + displayName));
}

// Stores the flag for later renders and also updates the row at once, so the change shows without
// waiting for one. Both steps are needed: without the stored flag the next render would put the
// old state back. The two setters below work the same way.
void MenuBarController::setPreviousDictationAvailable(bool available) {
    previousDictationAvailable_ = available;
    pastePreviousDictationItem_->setEnabled(available);
}

void MenuBarController::setPreviousDictationAudioAvailable(bool available) {
    previousDictationAudioAvailable_ = available;
    reprocessPreviousDictationItem_->setEnabled(available);
}

void MenuBarController::setPreviousComparisonAvailable(bool available) {
    previousComparisonAvailable_ = available;
    reviewPreviousComparisonItem_->setEnabled(available);
}

}  // namespace quorlane
