#include "e2e/OwnDesktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {

namespace {

bool ownDesktopAsked = false;  // by the test running now; tests run one at a time in a process

// A test listed to run on a desktop of its own (QUORLANE_E2E_OWN_DESKTOP, set by ctest) that never
// asks for one runs on the shared desktop without holding it. End events reach the listeners
// added last first, so the failure counts for the test that ends.
class OwnDesktopCheck final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ownDesktopAsked = false; }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (environment("QUORLANE_E2E_OWN_DESKTOP").empty() || ownDesktopAsked || info.result()->Skipped()) return;
        ADD_FAILURE() << info.test_suite_name() << "." << info.name()
                      << " is listed to run on a desktop of its own (QUORLANE_E2E_OWN_DESKTOP, tests/CMakeLists.txt) "
                         "but does not start one: QUORLANE_ON_A_DESKTOP_OF_ITS_OWN() is its first line";
    }
};

const bool ownDesktopCheckInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnDesktopCheck);
    return true;
}();

}  // namespace

bool rerunOnADesktopOfItsOwn() {
    ownDesktopAsked = true;
    // Run by hand, or holding the shared desktop, it runs where it is.
    if (environment("QUORLANE_E2E_BESIDE_OTHERS").empty()) return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (test == nullptr || error) {
        ADD_FAILURE() << "cannot name this test or its program to run it again";
        return true;
    }
    // Nothing of the shared desktop reaches the new one: its accessibility registry would join the
    // shared bus named in the environment. The inner run holds its desktop alone, so it checks the
    // keys left held after it.
    std::vector<std::string> argv{"env"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                             "PULSE_SERVER", "PULSE_RUNTIME_PATH", "QUORLANE_DESKTOP_DIR", "QUORLANE_DESKTOP_TRAY",
                             "QUORLANE_E2E_BESIDE_OTHERS", "QUORLANE_E2E_OWN_DESKTOP"}) {
        argv.emplace_back("-u");
        argv.emplace_back(name);
    }
    for (std::string word : {std::string(QUORLANE_WITH_DESKTOP), std::string("--tray"), self.string(),
                             std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()})
        argv.push_back(std::move(word));
    auto inner = Subprocess::start(argv);
    if (!inner) {
        ADD_FAILURE() << "cannot start a desktop: " << inner.error();
        return true;
    }
    // A hang guard under ctest's time-out for these tests (600 s), so that the desktop is torn
    // down rather than killed.
    const auto status = inner->waitFor(std::chrono::seconds(570));
    if (!status) {
        inner->stop(std::chrono::seconds(10));
        ADD_FAILURE() << "the test was still running on its own desktop after 570 s";
        return true;
    }
    EXPECT_EQ(*status, 0) << "the test failed on its own desktop (its output is above)";
    return true;
}

}  // namespace quorlane::e2e
