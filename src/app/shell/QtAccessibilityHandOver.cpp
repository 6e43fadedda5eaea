#include "app/shell/QtAccessibilityHandOver.hpp"

#include <QAccessible>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "base/Log.hpp"
#include "platform/accessibility/AtspiBusProbe.hpp"

namespace quorlane {

namespace {

// The name Qt's bridge gives its bus connection. Qt hands out an existing connection of that
// name instead of connecting again, whatever address it asks for.
const QString bridgeConnectionName = QStringLiteral("a11y");
// Qt's object that holds the bridge's bus connection, known by the method through which the
// launcher's answer reaches it, and the signal that switches the bridge on.
constexpr const char* busAnsweredMethod = "connectA11yBus(QString)";
constexpr auto firstRetryPause = std::chrono::seconds(1);
constexpr auto longestRetryPause = std::chrono::seconds(5);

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

}  // namespace

// What the AT-SPI thread found, taken on the GUI thread; `owner` is cleared (under the lock) when
// the hand-over goes, so the AT-SPI thread never calls on one that is gone.
struct QtAccessibilityHandOver::Found {
    std::mutex mutex;
    QtAccessibilityHandOver* owner = nullptr;
    std::string address;
    bool asking = false;
};

QtAccessibilityHandOver::QtAccessibilityHandOver(const std::string& answeredAddress)
    : retryPause_(firstRetryPause), found_(std::make_shared<Found>()) {
    found_->owner = this;
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { askAgain(); });
    QCoreApplication::instance()->installEventFilter(this);
    watching_ = true;
    makeBridge();
    if (!bridgeConnection_) {
        // No session bus: the bridge has nothing to be handed.
        stopWatching();
        return;
    }
    if (!answeredAddress.empty() && handOver(answeredAddress)) return;
    retry_.start(retryPause_);
}

QtAccessibilityHandOver::~QtAccessibilityHandOver() {
    {
        std::lock_guard lock(found_->mutex);
        found_->owner = nullptr;
    }
    stopWatching();
}

void QtAccessibilityHandOver::makeBridge() {
    // Found through the session's launcher, the bridge makes children, which the filter sees (given
    // the address instead, it would connect at once, and Qt 6.4 then never registers). Its reads
    // of the launcher's status wait without a deadline; the variable skips them, and Qt reads it
    // once, on the bridge's first look at the launcher, which is here.
    const ScopedVariable address("AT_SPI_BUS_ADDRESS", std::nullopt);
    const ScopedVariable alwaysOn("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    (void)QAccessible::isActive();
}

bool QtAccessibilityHandOver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded && !bridgeConnection_ &&
        watched->metaObject()->indexOfMethod(busAnsweredMethod) >= 0)
        bridgeConnection_ = watched;
    // The launcher's answer to the bridge (or its time-out): the bridge would connect to that bus
    // itself, on this thread and without a deadline, and register for good on whatever it got.
    else if (event->type() == QEvent::MetaCall && watched == bridgeConnection_ && !handedOver_)
        return true;
    return false;
}

void QtAccessibilityHandOver::askAgain() {
    if (handedOver_) return;
    std::string address;
    bool ask = false;
    {
        std::lock_guard lock(found_->mutex);
        address = std::exchange(found_->address, {});
        ask = !found_->asking;
        found_->asking = true;
    }
    if (!address.empty() && handOver(address)) {
        Log::accessibility().info("the accessibility bus answers; screen readers can read the program now");
        return;
    }
    if (ask) {
        // The client tries the bus again unless it did a moment ago, and never waits here.
        askAtspiBusAgain([found = found_](std::string answered) {
            std::lock_guard lock(found->mutex);
            found->asking = false;
            if (answered.empty() || found->owner == nullptr) return;
            found->address = std::move(answered);
            // Handed over now rather than at the next look: queued to the GUI thread, and dropped
            // by Qt if the hand-over goes before it runs.
            QMetaObject::invokeMethod(found->owner, [owner = found->owner] { owner->askAgain(); }, Qt::QueuedConnection);
        });
    }
    retryPause_ = std::min<std::chrono::milliseconds>(retryPause_ * 2, longestRetryPause);
    retry_.start(retryPause_);
}

bool QtAccessibilityHandOver::handOver(const std::string& address) {
    if (!bridgeConnection_) return false;
    // The bus answered the program's client a moment ago, so this connection is not held up.
    const QString where = QString::fromStdString(address);
    if (!QDBusConnection::connectToBus(where, bridgeConnectionName).isConnected()) {
        QDBusConnection::disconnectFromBus(bridgeConnectionName);
        return false;
    }
    handedOver_ = true;
    stopWatching();
    QMetaObject::invokeMethod(bridgeConnection_, "connectA11yBus", Qt::DirectConnection, Q_ARG(QString, where));
    // Switched on as the launcher's IsEnabled would; a bridge that registered already ignores it.
    QMetaObject::invokeMethod(bridgeConnection_, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, true));
    return true;
}

void QtAccessibilityHandOver::stopWatching() {
    retry_.stop();
    if (!watching_) return;
    watching_ = false;
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

}  // namespace quorlane
