#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// What end-to-end tests share about the private desktop that scripts/with-desktop provides.
namespace quorlane::e2e {

// True inside scripts/with-desktop (QUORLANE_E2E=1 and a display to talk to).
bool desktopAvailable();

// The value of an environment variable, empty when unset.
std::string environment(const char* name);

// Polls `condition` until it holds or `timeout` passes; true when it held. For waiting on other
// processes (a window to appear, audio to arrive), never for the program's own timers.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

}  // namespace quorlane::e2e

// Skips the current test outside the private desktop, so the suite passes anywhere.
#define QUORLANE_REQUIRE_DESKTOP()                                                   \
    do {                                                                             \
        if (!::quorlane::e2e::desktopAvailable())                                    \
            GTEST_SKIP() << "needs the private desktop: run under scripts/with-desktop"; \
    } while (false)
