#include "app/shell/QtAccessibilityHandOver.hpp"

#include <QAccessible>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QMetaObject>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "app/shell/QtBridgeConnection.hpp"
#include "app/shell/QtBridgeObjects.hpp"
#include "base/Log.hpp"
#include "platform/accessibility/AtspiBusProbe.hpp"

namespace quorlane {

namespace {

// Qt's object that holds the bridge's bus connection, known by the method through which an
// address reaches it, and its signal that switches the bridge on; the bridge is known by the slot
// that signal reaches. Qt 6.4's names: none of them is public.
constexpr const char* busAnsweredMethod = "connectA11yBus(QString)";
constexpr const char* switchedOnSignal = "enabledChanged(bool)";
constexpr const char* switchedOnSlot = "enabledChanged(bool)";
constexpr auto firstRetryPause = std::chrono::seconds(1);
constexpr auto longestRetryPause = std::chrono::seconds(5);
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");

// An environment variable set (or unset) for a scope and put back after it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<QByteArray> value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) before_ = qgetenv(name);
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ~ScopedVariable() {
        if (before_) qputenv(name_, *before_);
        else qunsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> before_;
};

bool hasMethod(const QObject& object, const char* signature) {
    return object.metaObject()->indexOfMethod(signature) >= 0;
}

}  // namespace

// What the AT-SPI thread and the connecting thread found, taken on the GUI thread; `owner` is
// cleared (under the lock) when the hand-over goes, so those threads never call on one that is
// gone.
struct QtAccessibilityHandOver::Found {
    std::mutex mutex;
    QtAccessibilityHandOver* owner = nullptr;
    std::string address;
    bool asking = false;
    bool connecting = false;
};

QtAccessibilityHandOver::QtAccessibilityHandOver(const std::string& answeredAddress)
    : retryPause_(firstRetryPause), found_(std::make_shared<Found>()) {
    found_->owner = this;
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { look(); });
    // Before the bridge exists, and with no connection being made: whatever bus Qt finds, its
    // connection to it is made at once and connected to nothing.
    QtBridgeConnection::holdName();
    QCoreApplication::instance()->installEventFilter(this);
    watching_ = true;
    makeBridge();
    if (!bridgeTakesTheBus()) {
        stopWatching();
        return;
    }
    if (!answeredAddress.empty()) {
        std::lock_guard lock(found_->mutex);
        found_->address = answeredAddress;
    }
    look();
}

QtAccessibilityHandOver::~QtAccessibilityHandOver() {
    {
        std::lock_guard lock(found_->mutex);
        found_->owner = nullptr;
    }
    stopWatching();
}

bool QtAccessibilityHandOver::handedOver() const { return handed_ && handed_->isConnected(); }

void QtAccessibilityHandOver::makeBridge() {
    // Found through the session's launcher, the bridge makes children, which the filter sees. Its
    // reads of the launcher's status wait without a deadline; the variable skips them, and Qt
    // reads it once, on the bridge's first look at the launcher, which is here.
    const ScopedVariable address("AT_SPI_BUS_ADDRESS", std::nullopt);
    const ScopedVariable alwaysOn("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    makingBridge_ = true;
    (void)QAccessible::isActive();
    // Switched on now, on the connection that never connects: the bridge makes its objects and
    // its one attempt to register fails at once. Qt would otherwise do it on its next turn, on
    // whichever connection it then had, waiting for the registry's answer. Off again until a bus
    // is handed over, so no event is sent to nowhere.
    if (bridgeConnection_ && hasMethod(*bridgeConnection_, switchedOnSignal)) {
        switchBridge(true);
        switchBridge(false);
    }
    makingBridge_ = false;
}

void QtAccessibilityHandOver::switchBridge(bool on) {
    if (bridgeConnection_) QMetaObject::invokeMethod(bridgeConnection_, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, on));
}

bool QtAccessibilityHandOver::bridgeTakesTheBus() const {
    const bool found = bridgeConnection_ && bridge_ && hasMethod(*bridgeConnection_, busAnsweredMethod) &&
                       hasMethod(*bridgeConnection_, switchedOnSignal);
    if (found)
        Log::accessibility().info("Qt {}: its accessibility bridge takes the bus from the program (connectA11yBus, "
                                  "enabledChanged)",
                                  qVersion());
    else
        Log::accessibility().warn("Qt {}: no accessibility bridge with connectA11yBus and enabledChanged was found "
                                  "(or no session bus); screen readers cannot read the program until it is restarted "
                                  "where they are",
                                  qVersion());
    return found;
}

bool QtAccessibilityHandOver::eventFilter(QObject* watched, QEvent* event) {
    // Only Qt's bridge makes objects while it is being made.
    if (event->type() == QEvent::ChildAdded && makingBridge_) {
        if (!bridgeConnection_ && hasMethod(*watched, busAnsweredMethod)) bridgeConnection_ = watched;
        else if (!bridge_ && watched != bridgeConnection_ && hasMethod(*watched, switchedOnSlot)) bridge_ = watched;
    }
    // The launcher's answer to the bridge (or its time-out), and its own reads when the launcher
    // comes back: the bridge would connect to that bus itself, on this thread and without a
    // deadline. Every bus it has comes from here.
    else if (event->type() == QEvent::MetaCall && watched == bridgeConnection_)
        return true;
    return false;
}

void QtAccessibilityHandOver::look() {
    if (handed_ && !handed_->isConnected()) {
        handed_.reset();
        delete registryWatch_;
        switchBridge(false);
        retryPause_ = firstRetryPause;
        Log::accessibility().warn("the accessibility bus closed; screen readers can read the program again once a bus "
                                  "answers");
    }
    if (handed_) {
        // Only a closed connection is looked for here: nothing is sent.
        retry_.start(longestRetryPause);
        return;
    }
    std::string address;
    bool ask = false;
    bool connecting = false;
    {
        std::lock_guard lock(found_->mutex);
        connecting = found_->connecting;
        if (!connecting) address = std::exchange(found_->address, {});
        ask = !found_->asking && !connecting && address.empty();
        if (ask) found_->asking = true;
        if (!address.empty()) found_->connecting = true;
    }
    if (!address.empty()) {
        // Still "connecting" until the GUI thread has taken the connection: no other connection
        // may take the name, or hold QtDBus's connecting thread, before then.
        QtBridgeConnection::connectInBackground(address, [found = found_, address](bool ok) {
            std::lock_guard lock(found->mutex);
            if (found->owner == nullptr) return;
            QMetaObject::invokeMethod(
                found->owner, [owner = found->owner, address, ok] { owner->connected(address, ok); },
                Qt::QueuedConnection);
        });
    } else if (ask) {
        // The client tries the bus again unless it did a moment ago, and never waits here.
        askAtspiBusAgain([found = found_](std::string answered) {
            std::lock_guard lock(found->mutex);
            found->asking = false;
            if (answered.empty() || found->owner == nullptr) return;
            found->address = std::move(answered);
            // Handed over now rather than at the next look: queued to the GUI thread, and dropped
            // by Qt if the hand-over goes before it runs.
            QMetaObject::invokeMethod(found->owner, [owner = found->owner] { owner->look(); }, Qt::QueuedConnection);
        });
    }
    retry_.start(retryPause_);
    retryPause_ = std::min<std::chrono::milliseconds>(retryPause_ * 2, longestRetryPause);
}

void QtAccessibilityHandOver::connected(const std::string& address, bool ok) {
    if (ok && !handed_) handOver(address);
    else if (!ok) Log::accessibility().debug("the accessibility bus at {} could not be connected; asked again", address);
    std::lock_guard lock(found_->mutex);
    found_->connecting = false;
}

void QtAccessibilityHandOver::handOver(const std::string& address) {
    // The connection is made and holds the name, so the bridge takes it without connecting.
    auto connection = std::make_unique<QDBusConnection>(QStringLiteral("a11y"));
    if (!bridgeConnection_ || !bridge_ || !connection->isConnected()) return;
    const QString where = QString::fromStdString(address);
    QMetaObject::invokeMethod(bridgeConnection_, "connectA11yBus", Qt::DirectConnection, Q_ARG(QString, where));
    // Switched on as the launcher's IsEnabled would (the launcher's going switches it off).
    switchBridge(true);
    if (!QtBridgeObjects::registerOn(*bridge_, *connection)) return;
    handed_ = std::move(connection);
    // A registry that starts again (killed, then activated by the next caller) has forgotten the
    // program: it joins again, as GTK's applications do. Only one that went: the first join may
    // itself start the registry, which keeps every Embed, and the program would be listed twice.
    registryGone_ = false;
    registryWatch_ = new QDBusServiceWatcher(
        registryService, *handed_, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(registryWatch_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { registryGone_ = true; });
    connect(registryWatch_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (!handed_ || !std::exchange(registryGone_, false)) return;
        QtBridgeObjects::joinRegistry(*handed_);
    });
    QtBridgeObjects::joinRegistry(*handed_);
    Log::accessibility().info("the accessibility bus answers; screen readers can read the program now");
    retry_.start(longestRetryPause);
}

void QtAccessibilityHandOver::stopWatching() {
    retry_.stop();
    if (!watching_) return;
    watching_ = false;
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

}  // namespace quorlane
