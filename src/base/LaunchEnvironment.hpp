#pragma once

#include <string>
#include <vector>

namespace quorlane {

// The environment the person started the program with. The launch then changes its own (the
// accessibility bridge's switches, the Qt platform, the models cache), which is the program's
// business alone: everything it starts gets the environment kept here instead.
namespace LaunchEnvironment {

// Keeps a copy of the process's environment as it is now. Called first thing in main, before
// any change and before any thread; later calls keep the first copy.
void capture();
// The kept entries ("NAME=value"); the environment as it is now when nothing was kept (a test,
// a tool that links the libraries without the program's main).
std::vector<std::string> entries();

}  // namespace LaunchEnvironment

}  // namespace quorlane
