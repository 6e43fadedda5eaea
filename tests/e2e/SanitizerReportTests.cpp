// What of a program's log fails a test under the sanitizers: Qt's accessibility bridge's key-event
// copies, and what libdbus and Qt leave alone, are told from a leak of the program's own by their
// whole stack.
#include <gtest/gtest.h>

#include <string>

#include "e2e/SanitizerReport.hpp"

namespace quorlane::e2e {
namespace e2e_SanitizerReportTests {

// The ordinary log line and the row of equals signs stand before the marker's line, so a returned
// report must have dropped both. These constants are joined from one another, which works because
// those of one source file are initialised from top to bottom.
const std::string start = "2026-12-17 06:00:00.000 [app] info: launched\n"
                          "=================================================================\n"
                          "==4242==ERROR: LeakSanitizer: detected memory leaks\n\n";
// Frame 0 of the stacks built from pieces. Both stack checks begin at index 1, so what stands here
// never decides a case.
const std::string allocator = "    #0 0x7f0000000001 in operator new(unsigned long) ../src/libsanitizer/asan/asan_new_delete.cpp:95\n";
// Two blanks follow the address where a named frame has " in ", and that is how frameOf tells
// these as unnamed. The key-copy check needs at least one such libQt6Gui frame before it looks for
// the caller.
const std::string qtFrames = "    #1 0x7f0000436349  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436349)\n"
                             "    #2 0x7f0000436100  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436100)\n";
// Numbered to follow qtFrames. The walk passes frames 1 and 2 and stops at index 3, whose text has
// to begin with this function's name; frame 4 is not looked at by that check.
const std::string filterLoop =
    "    #3 0x7f0000100000 in QCoreApplicationPrivate::sendThroughApplicationEventFilters(QObject*, QEvent*) "
    "(/lib/x86_64-linux-gnu/libQt6Core.so.6+0x100000)\n"
    "    #4 0x7f0000200000 in QApplicationPrivate::notify_helper(QObject*, QEvent*) (/lib/x86_64-linux-gnu/libQt6Widgets.so.6+0x200000)\n";
// Excused by the key-copy check alone. The libdbus and Qt check also gets through all four frames
// below the allocator, as they lie in Qt libraries, but finds no thread start at the bottom and
// refuses.
const std::string qtKeyCopy = "Direct leak of 88 byte(s) in 1 object(s) allocated from:\n" + allocator + qtFrames + filterLoop + "\n";
// The filter's named frame stands between the allocator and the filter loop. The key-copy walk
// therefore stays at index 1 and fails, although the loop is the very next frame; the other check
// finds no library of its own at index 1 either.
const std::string ownFilterLeak =
    "Direct leak of 4096 byte(s) in 1 object(s) allocated from:\n" + allocator +
    "    #1 0x5600000000aa in quorlane::WheelFocusGuard::eventFilter(QObject*, QEvent*) ../../src/app/shell/WheelFocusGuard.cpp:40\n" +
    "    #2 0x7f0000100000 in QCoreApplicationPrivate::sendThroughApplicationEventFilters(QObject*, QEvent*) "
    "(/lib/x86_64-linux-gnu/libQt6Core.so.6+0x100000)\n\n";
// The walk runs off the end at index 2 with no caller to compare, and there is no thread start
// either, so neither check excuses it.
const std::string cutQtStack = "Direct leak of 88 byte(s) in 1 object(s) allocated from:\n" + allocator +
                               "    #1 0x7f0000436349  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436349)\n\n";
// Its frames are gathered like those of a direct leak but dropped unjudged when the block ends,
// because inDirect is false. Added to a case, it leaves the outcome to the direct leaks.
const std::string indirect = "Indirect leak of 20 byte(s) in 1 object(s) allocated from:\n"
                             "    #0 0x7f0000000002 in malloc ../src/libsanitizer/asan/asan_malloc_linux.cpp:69\n"
                             "    #1 0x7f0000300000 in QArrayData::allocate(QArrayData**, long long, long long, long long, "
                             "QArrayData::AllocationOption) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x300000)\n\n";
// Read off a real report (a program built with -fsanitize=address, fast_unwind_on_malloc=0): a
// message of the program's own leaked through libdbus on a thread, and libdbus's read buffer
// left by Qt's connection thread.
const std::string ownLeakThroughDbus =
    "Direct leak of 184 byte(s) in 1 object(s) allocated from:\n"
    "    #0 0x7f3c9c0b83b7 in __interceptor_calloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:77\n"
    "    #1 0x7f3c9c8131cf  (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x211cf)\n"
    "    #2 0x7f3c9c813f49 in dbus_message_new_method_call (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x21f49)\n"
    "    #3 0x5600bb34b29a in quorlane::askTheRegistry() ../../src/app/shell/Leak.cpp:5\n"
    "    #4 0x5600bb34b2ae in operator() ../../src/app/shell/Leak.cpp:9\n"
    "    #5 0x5600bb34b76d in _M_run /usr/include/c++/12/bits/std_thread.h:210\n"
    "    #6 0x7f3c9bcd44a2  (/lib/x86_64-linux-gnu/libstdc++.so.6+0xd44a2)\n"
    "    #7 0x7f3c9bea71f4 in start_thread nptl/pthread_create.c:442\n"
    "    #8 0x7f3c9bf278eb in clone3 ../sysdeps/unix/sysv/linux/x86_64/clone3.S:81\n\n";
// Frames 1 and 2 are libdbus's, then main stops the walk at index 3. As main is not a thread
// start, the bottom is never reached and the leak counts as the program's.
const std::string dbusCalledFromMain =
    "Direct leak of 184 byte(s) in 1 object(s) allocated from:\n"
    "    #0 0x7f3c9c0b83b7 in __interceptor_calloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:77\n"
    "    #1 0x7f3c9c8131cf  (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x211cf)\n"
    "    #2 0x7f3c9c81692b in dbus_message_new_signal (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x2492b)\n"
    "    #3 0x5600bb34b3b9 in main ../../src/main/main.cpp:12\n"
    "    #4 0x7f3c9be45249 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58\n"
    "    #5 0x7f3c9be45304 in __libc_start_main_impl ../csu/libc-start.c:360\n\n";
// Frames 1 to 3 lie in libdbus, 4 and 5 in Qt, so the library walk stops at index 6. The two
// thread-start frames then take it to 8, the size of the stack, which is what excuses the leak.
const std::string qtsConnectionBuffer =
    "Direct leak of 2048 byte(s) in 1 object(s) allocated from:\n"
    "    #0 0x7f3c9c0b78d5 in __interceptor_realloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:85\n"
    "    #1 0x7f3c9c826b24  (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x34b24)\n"
    "    #2 0x7f3c9c8270cf  (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x350cf)\n"
    "    #3 0x7f3c9c830a11 in dbus_connection_read_write_dispatch (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x3ea11)\n"
    "    #4 0x7f3c9d101234  (/lib/x86_64-linux-gnu/libQt6DBus.so.6+0x31234)\n"
    "    #5 0x7f3c9d2a0000 in QThreadPrivate::start(void*) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x2a0000)\n"
    "    #6 0x7f3c9bea71f4 in start_thread nptl/pthread_create.c:442\n"
    "    #7 0x7f3c9bf278eb in clone3 ../sysdeps/unix/sysv/linux/x86_64/clone3.S:81\n\n";
// Read off a run of the program: libdbus's read buffer on QtDBus's own thread, whose event loop
// runs on GLib.
const std::string qtDbusThreadOnGlib =
    "Direct leak of 2064 byte(s) in 1 object(s) allocated from:\n"
    "    #0 0x7eff544b78d5 in __interceptor_realloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:85\n"
    "    #1 0x7eff4f3deb24  (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x34b24)\n"
    "    #2 0x7eff4f3e1943 in _dbus_read (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x37943)\n"
    "    #3 0x7eff52b81860  (/lib/x86_64-linux-gnu/libQt6DBus.so.6+0x34860)\n"
    "    #4 0x7eff5275f9b7 in QObject::event(QEvent*) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x15f9b7)\n"
    "    #5 0x7eff54088788 in g_main_context_dispatch (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x54788)\n"
    "    #6 0x7eff52907f7b in QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>) "
    "(/lib/x86_64-linux-gnu/libQt6Core.so.6+0x307f7b)\n"
    "    #7 0x7eff527f3654 in QThread::exec() (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1f3654)\n"
    "    #8 0x7eff4eaa71f4 in start_thread nptl/pthread_create.c:442\n"
    "    #9 0x7eff4eb278eb in clone3 ../sysdeps/unix/sysv/linux/x86_64/clone3.S:81\n\n";
// Ends the last block. It names AddressSanitizer without "ERROR: " before it, so the search for
// address errors passes over it and the leaks are still judged by their stacks. The byte and
// allocation counts are not read and need not match the case.
const std::string summary = "SUMMARY: AddressSanitizer: 108 byte(s) leaked in 2 allocation(s).\n";

// Runs whole logs through the function, so splitting into blocks, judging stacks and cutting out
// the report are tested together.
TEST(SanitizerReport, OnlyLeaksOfQtAndLibdbusAloneAreExcused) {
    struct Case {
        const char* what;
        std::string log;
        bool fails;
    };
    // The flag says whether a report must come back. In the mixed cases one unexcused direct leak
    // is enough, whichever place it has among excused ones. With indirect leaks alone the count of
    // direct ones stays 0, which also fails. The last two logs hold no leak report and are caught
    // by their own markers, searched for first.
    const Case cases[] = {
        {"no report", "2026-12-17 06:00:00.000 [app] info: launched\n", false},
        {"Qt's key copies and what they hold", start + qtKeyCopy + indirect + qtKeyCopy + summary, false},
        {"a leak in one of the program's own filters", start + ownFilterLeak + summary, true},
        {"the program's leak beside Qt's", start + qtKeyCopy + ownFilterLeak + indirect + summary, true},
        {"a stack cut after Qt's first frame tells nothing", start + cutQtStack + summary, true},
        {"only indirect leaks", start + indirect + summary, true},
        {"libdbus's buffer held by Qt's connection thread", start + qtsConnectionBuffer + indirect + summary, false},
        {"libdbus's buffer on QtDBus's thread, its loop on GLib", start + qtDbusThreadOnGlib + summary, false},
        {"a message of the program's leaked through libdbus on a thread", start + ownLeakThroughDbus + summary, true},
        {"libdbus called from the program's main", start + dbusCalledFromMain + summary, true},
        {"the program's libdbus leak beside Qt's own", start + qtsConnectionBuffer + ownLeakThroughDbus + summary, true},
        {"an address error", "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n", true},
        {"undefined behaviour", "../../src/base/X.cpp:3:5: runtime error: signed integer overflow\n", true},
    };
    for (const Case& c : cases) {
        // Names the case in a failure's message, as all of them share the same expectations.
        SCOPED_TRACE(c.what);
        const auto report = unexcusedSanitizerReport(c.log);
        EXPECT_EQ(report.has_value(), c.fails) << report.value_or("");
        if (report) {
            // The stamp comes from the launch line in start, so finding it would mean the cut was
            // made too early. The two logs without that line pass this trivially.
            EXPECT_EQ(report->find("2026-12-17"), std::string::npos) << "the report starts at its own line";
        }
    }
}

}  // namespace e2e_SanitizerReportTests
using namespace e2e_SanitizerReportTests;
}  // namespace quorlane::e2e
