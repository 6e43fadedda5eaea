#include "app/shell/QtBridgeRegistry.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QMetaObject>
#include <QVariant>

#include <chrono>
#include <utility>

#include "app/shell/QtBridgeConnection.hpp"
#include "app/shell/QtBridgeObjects.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString registryPath = QStringLiteral("/org/a11y/atspi/registry");
const QString registryInterface = QStringLiteral("org.a11y.atspi.Registry");
// The slot through which Qt 6.4's bridge hears of a new listener; it reads them all again.
constexpr const char* treeListenersSlot = "eventListenerRegistered(QString,QString)";
// A registry activated by the join may take a while to start; nothing waits on it.
constexpr int joinTimeoutMs = 10000;
constexpr int listenersTimeoutMs = 500;
constexpr qint64 freshAnswerMs = 250;
// Far longer than a registry that has just answered takes, even on a busy machine.
constexpr auto bridgeReadBound = std::chrono::seconds(2);

}  // namespace

QtBridgeRegistry::QtBridgeRegistry(QObject& tree, const QDBusConnection& connection, QObject* parent)
    : QObject(parent), tree_(&tree), connection_(connection),
      treeLearns_(tree.metaObject()->indexOfMethod(treeListenersSlot) >= 0) {
    if (!treeLearns_)
        Log::accessibility().warn("Qt's accessibility bridge has no {}: screen readers can read the program but hear "
                                  "no events from it",
                                  treeListenersSlot);
    auto* watch = new QDBusServiceWatcher(registryService, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { ownerChanged(owner); });
    for (const char* signal : {"EventListenerRegistered", "EventListenerDeregistered"})
        connection_.connect(registryService, registryPath, registryInterface, QString::fromLatin1(signal), this,
                            SLOT(listenersChanged()));
    join();
}

void QtBridgeRegistry::listenersChanged() { askListeners(); }

void QtBridgeRegistry::ownerChanged(const QString& owner) {
    owner_ = owner;
    if (owner.isEmpty()) {
        joinedOwner_.clear();
        return;
    }
    if (joining_) ownerChangedWhileJoining_ = true;
    else if (owner != joinedOwner_) join();
}

void QtBridgeRegistry::join() {
    joining_ = true;
    ownerChangedWhileJoining_ = false;
    auto* call = new QDBusPendingCallWatcher(
        connection_.asyncCall(QtBridgeObjects::joinRegistryCall(connection_), joinTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        joined(*finished);
        finished->deleteLater();
    });
}

void QtBridgeRegistry::joined(const QDBusPendingCallWatcher& call) {
    joining_ = false;
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ReplyMessage) joinedOwner_ = reply.service();
    else Log::accessibility().debug("the accessibility registry did not list the program: {}", reply.errorName().toStdString());
    // A registry that came up while the join was on its way to another has not heard of the program.
    if (std::exchange(ownerChangedWhileJoining_, false) && !owner_.isEmpty() && owner_ != joinedOwner_) return join();
    askListeners();
}

void QtBridgeRegistry::askListeners() {
    if (!treeLearns_) return;
    if (asking_) {
        askAgain_ = true;
        return;
    }
    asking_ = true;
    asked_.start();
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(registryService, registryPath, registryInterface, QStringLiteral("GetRegisteredEvents"));
    auto* call = new QDBusPendingCallWatcher(connection_.asyncCall(ask, listenersTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        listenersAnswered(*finished);
        finished->deleteLater();
    });
}

void QtBridgeRegistry::listenersAnswered(const QDBusPendingCallWatcher& call) {
    asking_ = false;
    if (call.isError()) {
        Log::accessibility().debug("the accessibility registry did not say who listens: {}", call.error().name().toStdString());
    } else if (asked_.elapsed() > freshAnswerMs) {
        // The bridge's own read waits on the GUI thread without a deadline: it is made only
        // right after the registry answered, never on an answer that waited here while the bus
        // may have stopped since. A GUI thread that is slow every time asks a few times, then
        // waits for the registry's next signal.
        if (++staleAnswers_ < 5) askAgain_ = true;
    } else if (tree_) {
        staleAnswers_ = 0;
        // The bridge reads the listeners again itself, waiting for the registry that has just
        // answered. A bus stopped in between would hold the GUI thread for D-Bus's time-out: past
        // the bound the connection is closed, the read fails, and the bus is connected again once
        // it answers.
        if (QtBridgeConnection::boundCall(connection_, bridgeReadBound, [this] {
                QMetaObject::invokeMethod(tree_, "eventListenerRegistered", Qt::DirectConnection,
                                          Q_ARG(QString, QString()), Q_ARG(QString, QString()));
            })) {
            Log::accessibility().warn("the accessibility bus stopped answering Qt's bridge; its connection is closed "
                                      "and made again once the bus answers");
            return;
        }
        const QDBusArgument listeners = call.reply().arguments().value(0).value<QDBusArgument>();
        listeners.beginArray();
        const bool heard = !listeners.atEnd();
        listeners.endArray();
        if (heard && !heard_) Log::accessibility().info("a screen reader listens; the program's events reach it");
        heard_ = heard_ || heard;
    }
    if (std::exchange(askAgain_, false)) askListeners();
}

}  // namespace quorlane
