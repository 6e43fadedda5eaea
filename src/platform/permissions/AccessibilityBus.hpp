#pragma once

#include <chrono>

namespace quorlane::AccessibilityBus {

// The session bus's org.a11y.Bus gives the AT-SPI bus address, org.a11y.Status IsEnabled reads
// true, and the program's own AT-SPI client is connected to the bus (one that keeps silent never
// holds the caller). All of it within `timeout`; the launcher is not started
// by this read.
bool enabled(std::chrono::milliseconds timeout);

// Sets org.a11y.Status IsEnabled to true, which tells toolkits to expose their widgets; the
// launcher may be started for it. True when the bus took the change.
bool enable(std::chrono::milliseconds timeout);

}  // namespace quorlane::AccessibilityBus
