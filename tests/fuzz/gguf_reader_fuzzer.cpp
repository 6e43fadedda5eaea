/*
 * Passes each libFuzzer input to ggufReader and aborts on a broken invariant, which libFuzzer
 * reports as a crash.
 */
#include <cstdio>
#include <cstdlib>

#include "FuzzEntryPoints.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto broken = quorlane::fuzz::ggufReader(data, size)) {
        std::fprintf(stderr, "invariant broken: %s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
