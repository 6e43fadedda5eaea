#pragma once

#include <string_view>

namespace quorlane {

// Linux keeps 15 bytes of a thread name: names are "q.<area>", longer ones are cut.
void setCurrentThreadName(std::string_view name);

// Background work (capturing and reading windows) yields the processor to the threads a person is
// waiting on, the interface's first. Linux gives each thread its own nice value.
void lowerCurrentThreadPriority();

// Work nobody waits on (proving model files in the background): the processor serves it only
// when it has nothing else to run (SCHED_IDLE, and the weakest nice for good measure).
void idleCurrentThreadPriority();

}  // namespace quorlane
