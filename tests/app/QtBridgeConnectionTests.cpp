// A call Qt's bridge makes on the accessibility bus, bounded: a bus daemon that stops while the
// call waits has the connection closed past the bound, so the call ends with an error instead
// of holding the GUI thread for D-Bus's time-out; a bus that answers is left alone.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <chrono>
#include <string>

#include "AppTestApplication.hpp"
#include "app/shell/QtBridgeConnection.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/SilentBus.hpp"

namespace quorlane {
namespace app_QtBridgeConnectionTests {

using namespace std::chrono_literals;

QDBusMessage askId() {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
}

TEST(QtBridgeConnection, ABoundCallEndsWhenTheBusStopsAndIsLeftAloneWhileItAnswers) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    std::string problem;
    auto bus = e2e::SilentBus::start(e2e::SilentBus::Kind::stoppedDaemon, problem);
    ASSERT_TRUE(bus) << problem;
    bus->resume();
    const QString name = QStringLiteral("bound call");
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), name);
    ASSERT_TRUE(connection.isConnected());

    QDBusMessage reply;
    EXPECT_FALSE(QtBridgeConnection::boundCall(connection, 10s, [&] { reply = connection.call(askId()); }));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorName().toStdString();
    EXPECT_TRUE(connection.isConnected());

    bus->stop();
    EXPECT_TRUE(QtBridgeConnection::boundCall(connection, 200ms, [&] { reply = connection.call(askId()); }));
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(e2e::waitUntil([&] { return !connection.isConnected(); }, 10s, 10ms));
    QDBusConnection::disconnectFromBus(name);
}

}  // namespace app_QtBridgeConnectionTests
using namespace app_QtBridgeConnectionTests;
}  // namespace quorlane
