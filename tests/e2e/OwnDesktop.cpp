#include "e2e/OwnDesktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {

bool rerunOnADesktopOfItsOwn() {
    if (environment("QUORLANE_E2E_OWN_DESKTOP") == "1") return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (test == nullptr || error) {
        ADD_FAILURE() << "cannot name this test or its program to run it again";
        return true;
    }
    // The inner run holds its desktop alone, so it checks the keys left held after it.
    auto inner = Subprocess::start({QUORLANE_WITH_DESKTOP, "--tray", "env", "-u", "QUORLANE_E2E_BESIDE_OTHERS",
                                    "QUORLANE_E2E_OWN_DESKTOP=1", self.string(),
                                    std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    if (!inner) {
        ADD_FAILURE() << "cannot start a desktop: " << inner.error();
        return true;
    }
    // A hang guard under ctest's own time-out, so that the desktop is torn down rather than killed.
    const auto status = inner->waitFor(std::chrono::seconds(280));
    if (!status) {
        inner->stop(std::chrono::seconds(10));
        ADD_FAILURE() << "the test was still running on its own desktop after 280 s";
        return true;
    }
    EXPECT_EQ(*status, 0) << "the test failed on its own desktop (its output is above)";
    return true;
}

}  // namespace quorlane::e2e
