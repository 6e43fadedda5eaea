#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Programs the tests and the benchmarks start (xdotool, an editor), looked up on PATH, with this
// process's environment.
namespace quorlane::test {

// Starts `args[0]` with `args`; its pid, or -1 when it could not be started.
pid_t spawnProgram(std::vector<std::string> args);

// Runs `args[0]` with `args` to its end: whether it exited with status 0.
bool runsProgram(std::vector<std::string> args);

}  // namespace quorlane::test
