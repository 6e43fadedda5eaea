#pragma once

#include <iosfwd>
#include <string>

namespace quorlane {

class WindowSearchRuntime;

// One search from a terminal: starts the runtime, prints the ranked hits, raises the best match
// and stops the runtime again. Blocks until done.
namespace WindowSearchSelfTest {

void run(WindowSearchRuntime& runtime, const std::string& query, std::ostream& out);

}  // namespace WindowSearchSelfTest

}  // namespace quorlane
