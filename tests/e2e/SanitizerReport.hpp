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
// of the program's own filters has the filter's named frame there and fails the test; indirect
// leaks fail it unless every direct leak is Qt's.
std::optional<std::string> unexcusedSanitizerReport(const std::string& log);

}  // namespace quorlane::e2e
