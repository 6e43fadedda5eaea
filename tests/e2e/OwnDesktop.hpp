#pragma once

// A test that needs the whole desktop for a long time (its keyboard, focus, buses and sound
// server) runs on a desktop of its own rather than holding the shared one: beside the others.

namespace quorlane::e2e {

// Run beside others (QUORLANE_E2E_BESIDE_OTHERS, as ctest runs the tests of that list): runs the
// current test again inside a new private desktop (scripts/with-desktop --tray), adds a failure
// unless it passed there, and answers true, the test's body then having nothing left to do.
// Inside that desktop, run by hand, or holding the shared desktop: false, and the body runs.
bool rerunOnADesktopOfItsOwn();

}  // namespace quorlane::e2e

// The first line of a test listed in QUORLANE_E2E_OWN_DESKTOP (tests/CMakeLists.txt), after
// QUORLANE_REQUIRE_DESKTOP().
#define QUORLANE_ON_A_DESKTOP_OF_ITS_OWN()                            \
    do {                                                              \
        if (::quorlane::e2e::rerunOnADesktopOfItsOwn()) return;       \
    } while (false)
