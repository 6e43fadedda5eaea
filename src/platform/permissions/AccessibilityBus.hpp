#pragma once

#include <chrono>

#include "appmodel/PermissionProbes.hpp"

namespace quorlane::AccessibilityBus {

// Yes when the session bus's org.a11y.Bus gives the AT-SPI bus address, org.a11y.Status IsEnabled
// reads true and the program's own AT-SPI client is connected to the bus; no only when IsEnabled
// reads false or the launcher denies the read; unknown when one of them is missing, gone or does
// not answer within `timeout` (a bus the client already found silent holds the caller no longer:
// it is asked again in the background). The launcher is not started by this read.
ProbeAnswer enabled(std::chrono::milliseconds timeout);

// Sets org.a11y.Status IsEnabled to true, which tells toolkits to expose their widgets; the
// launcher may be started for it. True when the bus took the change.
bool enable(std::chrono::milliseconds timeout);

}  // namespace quorlane::AccessibilityBus
