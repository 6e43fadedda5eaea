/*
 * Tells the program's own key presses from a person's by queueing what is sent and matching it
 * against what the tap reports. pressing or typing adds presses without an expiry, keystrokeEnded
 * gives them one, and claim removes them in the order sent.
 */
#include "platform/insertion/OwnKeyPresses.hpp"

#include <algorithm>

namespace quorlane {

void OwnKeyPresses::pressing(KeyCode key, Modifier held, MonotonicTime at) {
    presses_.clear();
    presses_.push_back(Press{key, held.kindsOnly(), at, std::nullopt});
}

void OwnKeyPresses::typing(KeyCode key, Modifier held, MonotonicTime at) {
    const bool running = !presses_.empty() && !presses_.back().expiresAt;
    if (!running) presses_.clear();
    presses_.push_back(Press{key, held.kindsOnly(), at, std::nullopt});
}

void OwnKeyPresses::keystrokeEnded(MonotonicTime at) {
    for (auto& press : presses_)
        if (!press.expiresAt) press.expiresAt = at + claimWindow;
}

bool OwnKeyPresses::claim(KeyCode key, Modifier held, MonotonicTime at) {
    // The tap reports presses in order: once one comes from past a press's window, its copy will not.
    while (!presses_.empty() && presses_.front().expiresAt && at > *presses_.front().expiresAt) presses_.pop_front();
    const auto own = std::ranges::find_if(presses_, [&](const Press& press) {
        return press.key == key && press.held == held.kindsOnly() && at >= press.pressedAt;
    });
    if (own == presses_.end()) return false;
    // Skipped presses go too: with A, B and C queued, claiming B leaves only C.
    presses_.erase(presses_.begin(), own + 1);
    return true;
}

}  // namespace quorlane
