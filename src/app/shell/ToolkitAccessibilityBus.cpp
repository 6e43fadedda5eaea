#include "app/shell/ToolkitAccessibilityBus.hpp"

#include <QAccessible>
#include <QDBusConnection>
#include <QString>

#include <utility>

#include "base/Log.hpp"

namespace quorlane::ToolkitAccessibilityBus {

namespace {

// The name Qt's bridge gives its bus connection. Qt hands out an existing connection of that
// name instead of connecting again, whatever address it asks for.
const QString toolkitConnectionName = QStringLiteral("a11y");
// Refused at once: no folder is under /dev/null.
const QString closedAddress = QStringLiteral("unix:path=/dev/null/quorlane-accessibility");

}  // namespace

Probe probe(std::chrono::milliseconds wait) {
    Probe found{probeAtspiBus(wait)};
    // GTK's bridge (with GTK's platform theme) would connect the same way while GTK starts.
    if (found.bus.answer == AtspiBusAnswer::silent && !qEnvironmentVariableIsSet("NO_AT_BRIDGE")) {
        qputenv("NO_AT_BRIDGE", "1");
        found.gtkBridgeHeldOff = true;
    }
    return found;
}

void prepareToolkit(const Probe& probe) {
    if (probe.gtkBridgeHeldOff) qunsetenv("NO_AT_BRIDGE");
    switch (probe.bus.answer) {
        case AtspiBusAnswer::none: return;
        case AtspiBusAnswer::silent:
            Log::accessibility().warn("the accessibility bus does not answer; screen readers cannot read the "
                                      "program until it is started again");
            (void)QDBusConnection::connectToBus(closedAddress, toolkitConnectionName);
            return;
        case AtspiBusAnswer::answered: {
            const QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(probe.bus.address),
                                                                             toolkitConnectionName);
            if (!connection.isConnected()) return;
            const QByteArray given = qgetenv("AT_SPI_BUS_ADDRESS");
            if (given.isEmpty()) return;
            // Given the address, Qt's bridge connects but never enables itself; found through
            // the session's launcher it does, and takes the connection made above. The variable
            // means accessibility is wanted, as the launcher's IsEnabled would.
            const bool alwaysOn = qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
            qunsetenv("AT_SPI_BUS_ADDRESS");
            if (!alwaysOn) qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            (void)QAccessible::isActive();
            qputenv("AT_SPI_BUS_ADDRESS", given);
            if (!alwaysOn) qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
            return;
        }
    }
    std::unreachable();
}

}  // namespace quorlane::ToolkitAccessibilityBus
