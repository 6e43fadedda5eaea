/*
 * Steers Qt's and GTK's accessibility bridges through environment variables, in three steps that
 * pass their results along. The address settleEnvironment takes out goes into probe, and
 * prepareToolkit turns the probe's answer into the address for the hand-over object, or an empty
 * one when the bus did not answer.
 */
#include "app/shell/ToolkitAccessibilityBus.hpp"

#include <QtGlobal>

#include <string>

#include "app/shell/QtAccessibilityHandOver.hpp"
#include "base/Log.hpp"

namespace quorlane::ToolkitAccessibilityBus {

Environment settleEnvironment() {
    Environment found;
    found.namedBus = qEnvironmentVariable("AT_SPI_BUS_ADDRESS").toStdString();
    qunsetenv("AT_SPI_BUS_ADDRESS");
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return found;
}

Probe probe(std::chrono::milliseconds wait, const Environment& environment) {
    Probe found{probeAtspiBus(wait, environment.namedBus)};
    // GTK's bridge (with GTK's platform theme) would ask the launcher and connect while GTK starts.
    if (found.bus.answer == AtspiBusAnswer::silent && !qEnvironmentVariableIsSet("NO_AT_BRIDGE")) {
        qputenv("NO_AT_BRIDGE", "1");
        found.gtkBridgeHeldOff = true;
    }
    return found;
}

std::unique_ptr<QtAccessibilityHandOver> prepareToolkit(const Probe& probe) {
    // Only what probe set is taken out again: a NO_AT_BRIDGE that was there at launch leaves the
    // flag false and stays.
    if (probe.gtkBridgeHeldOff) qunsetenv("NO_AT_BRIDGE");
    if (probe.bus.answer == AtspiBusAnswer::silent)
        Log::accessibility().warn("the accessibility bus does not answer; screen readers can read the program once it does");
    return std::make_unique<QtAccessibilityHandOver>(
        probe.bus.answer == AtspiBusAnswer::answered ? probe.bus.address : std::string());
}

}  // namespace quorlane::ToolkitAccessibilityBus
