#pragma once

namespace quorlane {

// How the on-device engines give their memory back. glibc raises its mmap threshold to the size
// of the largest block freed (up to 32 MiB) and its trim threshold to twice that: after the first
// unload, an engine's working buffers come from the arenas of whichever threads allocate them,
// whose tops are then never trimmed, and the resident set rose with every load and unload (Whisper
// +7.6 MB a cycle). With both thresholds held at glibc's starting values, a large buffer is its
// own mapping, returned when freed, and an arena's free top is given back.
namespace EngineMemory {

// Before an engine loads; once for the process (later calls do nothing).
void holdAllocatorThresholds();
// After an engine unloads: hands the free pages inside every arena back to the system.
void returnFreed();

}  // namespace EngineMemory

}  // namespace quorlane
