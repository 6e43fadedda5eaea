#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/accessibility/AtspiBusProbe.hpp"

namespace quorlane {

class QtAccessibilityHandOver;

// What Qt's and GTK's accessibility bridges are let to do with the accessibility bus. Both ask
// the session's launcher and connect on the GUI thread without a deadline, so a launcher or bus
// daemon that is stopped would stop the program. The program's own client (the AT-SPI thread)
// asks the bus first, under a deadline; GTK's bridge is held off when the bus keeps silent then,
// and Qt's bridge is handed the bus the client reaches, at start or whenever it answers.
namespace ToolkitAccessibilityBus {

// What the launch found in the environment before its first thread.
struct Environment {
    // The bus the person named in AT_SPI_BUS_ADDRESS, now out of the environment; empty when none.
    std::string namedBus;
};

// Before the program's first thread, and the only change to the environment the bridges need:
// Qt's bridge reads it when it is made, once threads run, where a change could race another
// thread's read. It takes AT_SPI_BUS_ADDRESS out (Qt's bridge would connect there itself and
// could not be found to be handed the bus; the program's own client is given the address
// instead) and sets QT_LINUX_ACCESSIBILITY_ALWAYS_ON (Qt reads the launcher's status without a
// deadline otherwise), both for the run.
Environment settleEnvironment();

struct Probe {
    AtspiBusProbe bus;
    bool gtkBridgeHeldOff = false;
};

// Before the QApplication is made (GTK's bridge reads its environment then).
Probe probe(std::chrono::milliseconds wait, const Environment& environment);
// Once the QApplication exists, before its first widget (Qt's bridge is made here); kept until the
// application ends.
std::unique_ptr<QtAccessibilityHandOver> prepareToolkit(const Probe& probe);

}  // namespace ToolkitAccessibilityBus

}  // namespace quorlane
