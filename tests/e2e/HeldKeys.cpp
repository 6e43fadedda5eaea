#include "e2e/HeldKeys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorlane::e2e {

namespace {

using namespace std::chrono_literals;

struct HeldKeysDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using HeldKeysDisplay = std::unique_ptr<Display, HeldKeysDisplayCloser>;

std::vector<int> heldKeycodes(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<int> codes;
    for (int code = 0; code < 256; ++code)
        if ((keys[code / 8] >> (code % 8)) & 1) codes.push_back(code);
    return codes;
}

// Checks the keyboard after every test, after its fixture's TearDown. End events reach the
// listeners added last first, so a failure added here still counts for the test that ends.
class HeldKeyCheck final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (!desktopAvailable() || info.result()->Skipped()) return;
        // A test run beside others does not hold the desktop: the keys held there are another
        // test's, and releasing them would end that test's press.
        if (std::getenv("QUORLANE_E2E_BESIDE_OTHERS") != nullptr) return;
        std::vector<std::string> held;
        // xdotool has exited once its run returns, but the server may not have handled its last
        // request yet: give it a moment before calling a key stuck.
        waitUntil(
            [&] {
                held = heldKeys();
                return held.empty();
            },
            300ms);
        if (held.empty()) return;
        std::string names;
        for (const auto& name : held) names += (names.empty() ? "" : ", ") + name;
        ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " left keys held: " << names;
        releaseHeldKeys();
    }
};

const bool heldKeyCheckInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new HeldKeyCheck);
    return true;
}();

}  // namespace

std::vector<std::string> heldKeys() {
    HeldKeysDisplay display(XOpenDisplay(nullptr));
    if (!display) return {};
    std::vector<std::string> names;
    for (const int code : heldKeycodes(display.get())) {
        const KeySym symbol = XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(code), 0, 0);
        const char* name = symbol == NoSymbol ? nullptr : XKeysymToString(symbol);
        names.push_back(name ? std::string(name) : "keycode " + std::to_string(code));
    }
    return names;
}

void releaseHeldKeys() {
    HeldKeysDisplay display(XOpenDisplay(nullptr));
    if (!display) return;
    for (const int code : heldKeycodes(display.get()))
        XTestFakeKeyEvent(display.get(), static_cast<unsigned>(code), False, CurrentTime);
    XSync(display.get(), False);
}

bool pressKeyIn(const std::string& window, const std::string& key) {
    const auto activated = run({"xdotool", "windowactivate", "--sync", window}, 5s);
    if (activated.exitCode != 0) return false;
    const auto pressed = run({"xdotool", "key", key}, 5s);
    return pressed.exitCode == 0;
}

}  // namespace quorlane::e2e
