#pragma once

#include <string>
#include <vector>

// Keys left held by one test make the next one fail in ways that point elsewhere (a held Return
// auto-repeats into the next alert), so every end-to-end test is followed by a check of the
// keyboard: a test that leaves a key down fails, and the key is released for the tests after it.
namespace quorlane::e2e {

// The keys the X server holds down now, by keysym name ("Return", "Super_L"); keycode numbers
// for keys without a name.
std::vector<std::string> heldKeys();

// Lets go of every held key through XTest.
void releaseHeldKeys();

// Activates `window`, waits until it has the focus, then presses and releases `key` through the
// focused window. `xdotool key --window` must not be used for a key that closes the window: its
// release goes to the vanished window, xdotool dies of the BadWindow and the key stays held.
bool pressKeyIn(const std::string& window, const std::string& key);

}  // namespace quorlane::e2e
