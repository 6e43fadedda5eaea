#pragma once

namespace quorlane {

// What became of a keystroke the program was about to send on its own, asked at the instant it
// would go out.
enum class KeystrokeOutcome {
    sent,
    keysHeld,         // the person holds a key down: sent now, it would be read with theirs
    keyboardGrabbed,  // another client holds the keyboard (a menu): it would get the keys
    failed,           // no display, no XTest, no key for it
};

}  // namespace quorlane
