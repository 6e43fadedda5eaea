#pragma once

#include <optional>
#include <string>

// What of a program's log fails a test under the sanitizers.
namespace quorlane::e2e {

// The sanitizer report in `log` that must fail the test, from its first line on; nothing when the
// log holds none, or only leaks that are Qt's own: the key-event copies Qt's accessibility bridge
// makes in its application event filter and keeps until the registry answers (a program that
// quits before that answer leaves them). Such a leak is told by its whole stack (the program runs
// with fast_unwind_on_malloc=0): the allocation is made by unnamed frames of libQt6Gui called
// straight from QCoreApplicationPrivate::sendThroughApplicationEventFilters. A leak made in one
// of the program's own filters has the filter's named frame there and fails the test. Leaks made
// by libdbus and Qt alone (every frame below the allocator in them, but for the thread start) are
// excused too: libdbus keeps the read buffer of a connection Qt's own thread still holds at exit.
// A leak through libdbus from a function of the program's fails. Indirect leaks fail the test
// unless every direct leak is excused.
std::optional<std::string> unexcusedSanitizerReport(const std::string& log);

}  // namespace quorlane::e2e
