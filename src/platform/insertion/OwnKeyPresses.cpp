#include "platform/insertion/OwnKeyPresses.hpp"

namespace quorlane {

void OwnKeyPresses::pressing(KeyCode key, Modifier held, MonotonicTime at) {
    press_ = Press{key, held.kindsOnly(), at, std::nullopt};
}

void OwnKeyPresses::keystrokeEnded(MonotonicTime at) {
    if (press_ && !press_->expiresAt) press_->expiresAt = at + claimWindow;
}

bool OwnKeyPresses::claim(KeyCode key, Modifier held, MonotonicTime at) {
    if (!press_ || at < press_->pressedAt) return false;
    // The tap reports presses in order: once one comes from past the window, the own copy will not.
    if (press_->expiresAt && at > *press_->expiresAt) {
        press_.reset();
        return false;
    }
    if (press_->key != key || press_->held != held.kindsOnly()) return false;
    press_.reset();
    return true;
}

}  // namespace quorlane
