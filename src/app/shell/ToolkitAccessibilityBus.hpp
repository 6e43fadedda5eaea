#pragma once

#include <chrono>

#include "platform/accessibility/AtspiBusProbe.hpp"

namespace quorlane {

// What Qt's and GTK's accessibility bridges are let to do with the accessibility bus. Both connect
// on the GUI thread without a deadline (Qt 6.4 inside the event loop, once the session's launcher
// answered), so a bus daemon that is stopped would stop the program; and Qt 6.4, given the bus by
// AT_SPI_BUS_ADDRESS, connects but never registers its windows. The program's own client (the
// AT-SPI thread) asks the bus first, under a deadline; Qt's bridge is then handed that connection,
// or, when the bus did not answer, one that is closed, so the program runs unread by screen
// readers rather than not at all.
namespace ToolkitAccessibilityBus {

struct Probe {
    AtspiBusProbe bus;
    bool gtkBridgeHeldOff = false;
};

// Before the QApplication is made (GTK's bridge reads its environment then).
Probe probe(std::chrono::milliseconds wait);
// Once the QApplication exists, before its first widget (Qt's bridge is made with the first).
void prepareToolkit(const Probe& probe);

}  // namespace ToolkitAccessibilityBus

}  // namespace quorlane
