// The light or dark preference as a desktop portal on the session bus tells it: read at start,
// followed when the portal signals a change. A stand-in portal answers on the private desktop's
// bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <chrono>
#include <optional>
#include <vector>

#include "AppTestApplication.hpp"
#include "app/shell/ColorSchemeWatcher.hpp"
#include "e2e/Desktop.hpp"

namespace quorlane {
namespace app_ColorSchemeWatcherTests {

using namespace std::chrono_literals;

// Runs a ColorSchemeWatcher against an object that answers the portal's Read call on the session
// bus, then sends it a change signal. The object, the service name and the signal all belong to
// one named connection, separate from the watcher's. The watcher's callback appends to a list, and
// the test runs the Qt event loop until that list is long enough before it looks at the last
// value.
class StandInPortal final : public QDBusVirtualObject {
public:
    std::uint32_t scheme = 1;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the call unhandled, and Qt then answers the caller with an error.
        if (message.member() != QLatin1String("Read")) return false;
        // As the portal answers Read: the value inside two variants.
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
};

TEST(ColorSchemeWatcher, ThePortalsValueOrNothing) {
    EXPECT_EQ(ColorSchemeWatcher::prefersDark(1), true);
    EXPECT_EQ(ColorSchemeWatcher::prefersDark(2), false);
    // No preference and an unknown number both give nullopt, which is kept apart from false, the
    // answer for light.
    EXPECT_EQ(ColorSchemeWatcher::prefersDark(0), std::nullopt);
    EXPECT_EQ(ColorSchemeWatcher::prefersDark(7), std::nullopt);
}

TEST(ColorSchemeWatcher, ReadsThePreferenceAndFollowsItsChanges) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    // The portal has a connection of its own, as a separate process would.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in portal"));
    ASSERT_TRUE(bus.isConnected());
    StandInPortal portal;
    // The object is registered before the name is claimed, so a call sent to the name finds it
    // there.
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    std::vector<std::optional<bool>> seen;
    ColorSchemeWatcher watcher([&](std::optional<bool> dark) { seen.push_back(dark); });
    watcher.start();
    // The count is the total since the start, not the number of new values: settle(2) means the
    // value read at start plus one change.
    const auto settle = [&](std::size_t count) {
        return e2e::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return seen.size() >= count;
            },
            5s, 10ms);
    };
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(seen.back(), true);

    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
    // The signal carries its value inside one variant, where the Read reply has two. The 2 must
    // arrive as false.
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(std::uint32_t{2})));
    ASSERT_TRUE(bus.send(changed));
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(seen.back(), false);

    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in portal"));
}

}  // namespace
using namespace app_ColorSchemeWatcherTests;
}  // namespace quorlane
