#include "app/shell/QtBridgeConnection.hpp"

#include <QDBusConnection>
#include <QString>

#include <thread>
#include <utility>

namespace quorlane::QtBridgeConnection {

namespace {

const QString heldName = QStringLiteral("a11y");

}  // namespace

void holdName() {
    // An empty address fails in libdbus before any socket is opened; the name stays taken.
    if (!QDBusConnection(heldName).isConnected()) QDBusConnection::connectToBus(QString(), heldName);
}

void connectInBackground(const std::string& address, std::function<void(bool connected)> done) {
    // Detached: a bus that stops between the client's answer and this connection holds this
    // thread for libdbus's time-out, and nothing waits for it.
    std::thread([where = QString::fromStdString(address), done = std::move(done)] {
        QDBusConnection::disconnectFromBus(heldName);
        // A connection that fails keeps the name too, so Qt still finds it without connecting.
        const bool connected = QDBusConnection::connectToBus(where, heldName).isConnected();
        done(connected);
    }).detach();
}

}  // namespace quorlane::QtBridgeConnection
