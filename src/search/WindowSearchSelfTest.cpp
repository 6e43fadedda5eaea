/*
 * Drives the runtime through one search and writes its steps to the given stream, with start and
 * stop paired on both ways out.
 */
#include "search/WindowSearchSelfTest.hpp"

#include <fmt/format.h>

#include <ostream>

#include "search/WindowSearchRuntime.hpp"

namespace quorlane::WindowSearchSelfTest {

void run(WindowSearchRuntime& runtime, const std::string& query, std::ostream& out) {
    runtime.start();
    out << "[wssearch] query: \"" << query << "\"  (describeBackend: " << enumName(runtime.configuration().describeBackend)
        << ")\n";
    const auto hits = runtime.search(query, {});
    if (hits.empty()) {
        out << "[wssearch] no results — is Screen Recording granted and are windows open?\n";
        // The early return needs its own stop, since the one at the end is not reached.
        runtime.stop();
        return;
    }
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const auto& ref = hits[i].entry.ref;
        out << fmt::format("  {}. [{:.3f}] {} — {}\n", i + 1, hits[i].score, ref.appName,
                           ref.title.value_or("(untitled)"));
    }
    const auto& best = hits.front().entry.ref;
    out << "[wssearch] raising: " << best.appName << " — " << best.title.value_or("") << "\n";
    // Receives the query and not the hit printed above, so the runtime picks the window to raise
    // itself.
    runtime.raiseTop(query, {});
    runtime.stop();
}

}  // namespace quorlane::WindowSearchSelfTest
