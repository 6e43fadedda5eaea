// What of a program's log fails a test under the sanitizers: Qt's accessibility bridge's key-event
// copies are told from a leak of the program's own by their whole stack.
#include <gtest/gtest.h>

#include <string>

#include "e2e/SanitizerReport.hpp"

namespace quorlane::e2e {
namespace e2e_SanitizerReportTests {

const std::string start = "2026-12-17 06:00:00.000 [app] info: launched\n"
                          "=================================================================\n"
                          "==4242==ERROR: LeakSanitizer: detected memory leaks\n\n";
const std::string allocator = "    #0 0x7f0000000001 in operator new(unsigned long) ../src/libsanitizer/asan/asan_new_delete.cpp:95\n";
const std::string qtFrames = "    #1 0x7f0000436349  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436349)\n"
                             "    #2 0x7f0000436100  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436100)\n";
const std::string filterLoop =
    "    #3 0x7f0000100000 in QCoreApplicationPrivate::sendThroughApplicationEventFilters(QObject*, QEvent*) "
    "(/lib/x86_64-linux-gnu/libQt6Core.so.6+0x100000)\n"
    "    #4 0x7f0000200000 in QApplicationPrivate::notify_helper(QObject*, QEvent*) (/lib/x86_64-linux-gnu/libQt6Widgets.so.6+0x200000)\n";
const std::string qtKeyCopy = "Direct leak of 88 byte(s) in 1 object(s) allocated from:\n" + allocator + qtFrames + filterLoop + "\n";
const std::string ownFilterLeak =
    "Direct leak of 4096 byte(s) in 1 object(s) allocated from:\n" + allocator +
    "    #1 0x5600000000aa in quorlane::WheelFocusGuard::eventFilter(QObject*, QEvent*) ../../src/app/shell/WheelFocusGuard.cpp:40\n" +
    "    #2 0x7f0000100000 in QCoreApplicationPrivate::sendThroughApplicationEventFilters(QObject*, QEvent*) "
    "(/lib/x86_64-linux-gnu/libQt6Core.so.6+0x100000)\n\n";
const std::string cutQtStack = "Direct leak of 88 byte(s) in 1 object(s) allocated from:\n" + allocator +
                               "    #1 0x7f0000436349  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436349)\n\n";
const std::string indirect = "Indirect leak of 20 byte(s) in 1 object(s) allocated from:\n"
                             "    #0 0x7f0000000002 in malloc ../src/libsanitizer/asan/asan_malloc_linux.cpp:69\n"
                             "    #1 0x7f0000300000 in QArrayData::allocate(QArrayData**, long long, long long, long long, "
                             "QArrayData::AllocationOption) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x300000)\n\n";
const std::string summary = "SUMMARY: AddressSanitizer: 108 byte(s) leaked in 2 allocation(s).\n";

TEST(SanitizerReport, OnlyQtsBridgeKeyCopiesAreExcused) {
    struct Case {
        const char* what;
        std::string log;
        bool fails;
    };
    const Case cases[] = {
        {"no report", "2026-12-17 06:00:00.000 [app] info: launched\n", false},
        {"Qt's key copies and what they hold", start + qtKeyCopy + indirect + qtKeyCopy + summary, false},
        {"a leak in one of the program's own filters", start + ownFilterLeak + summary, true},
        {"the program's leak beside Qt's", start + qtKeyCopy + ownFilterLeak + indirect + summary, true},
        {"a stack cut after Qt's first frame tells nothing", start + cutQtStack + summary, true},
        {"only indirect leaks", start + indirect + summary, true},
        {"an address error", "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n", true},
        {"undefined behaviour", "../../src/base/X.cpp:3:5: runtime error: signed integer overflow\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto report = unexcusedSanitizerReport(c.log);
        EXPECT_EQ(report.has_value(), c.fails) << report.value_or("");
        if (report) {
            EXPECT_EQ(report->find("2026-12-17"), std::string::npos) << "the report starts at its own line";
        }
    }
}

}  // namespace e2e_SanitizerReportTests
using namespace e2e_SanitizerReportTests;
}  // namespace quorlane::e2e
