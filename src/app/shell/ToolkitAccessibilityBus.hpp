#pragma once

#include <chrono>
#include <memory>

#include "platform/accessibility/AtspiBusProbe.hpp"

namespace quorlane {

class QtAccessibilityHandOver;

// What Qt's and GTK's accessibility bridges are let to do with the accessibility bus. Both ask
// the session's launcher and connect on the GUI thread without a deadline, so a launcher or bus
// daemon that is stopped would stop the program. The program's own client (the AT-SPI thread)
// asks the bus first, under a deadline; GTK's bridge is held off when the bus keeps silent then,
// and Qt's bridge is handed the bus the client reaches, at start or whenever it answers.
namespace ToolkitAccessibilityBus {

struct Probe {
    AtspiBusProbe bus;
    bool gtkBridgeHeldOff = false;
};

// Before the QApplication is made (GTK's bridge reads its environment then).
Probe probe(std::chrono::milliseconds wait);
// Once the QApplication exists, before its first widget (Qt's bridge is made here); kept until the
// application ends.
std::unique_ptr<QtAccessibilityHandOver> prepareToolkit(const Probe& probe);

}  // namespace ToolkitAccessibilityBus

}  // namespace quorlane
