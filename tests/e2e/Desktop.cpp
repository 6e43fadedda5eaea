/*
 * Reads the environment to tell whether the private desktop is there, and blocks the calling
 * thread while it polls a condition.
 */
#include "e2e/Desktop.hpp"

#include <cstdlib>
#include <thread>

namespace quorlane::e2e {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool desktopAvailable() {
    return environment("QUORLANE_E2E") == "1" && !environment("DISPLAY").empty();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The condition is tested before the clock, so a zero timeout still tests it once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace quorlane::e2e
