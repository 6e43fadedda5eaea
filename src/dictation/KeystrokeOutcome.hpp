#pragma once

namespace quorlane {

// What became of a keystroke the program was about to send on its own, asked at the instant it
// would go out.
enum class KeystrokeOutcome {
    sent,
    keysHeld,         // the person holds a key down: sent now, it would be read with theirs
    keyboardGrabbed,  // another client holds the keyboard (a menu): it would get the keys
    keysNotText,      // the window would read the keys as commands now (gvim outside Insert mode), or
                      // how it would read them could not be asked
    failed,           // no display, no XTest, no key for it
};

}  // namespace quorlane
