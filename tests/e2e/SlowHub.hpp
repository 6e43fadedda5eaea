#pragma once

#include <atomic>

#include "support/LocalHTTPServer.hpp"

namespace quorlane::e2e {

// A Hub without a repository listing that sends any file it is asked for (with a digest in its
// ETag, as the Hub gives) 16 kB every tenth of a second and never ends it, so a download runs for
// as long as a test looks at it; it notices when the reader goes away.
struct SlowHub {
    std::atomic<bool> asked{false};
    std::atomic<bool> readerLeft{false};
    std::atomic<bool> closing{false};
    test::LocalHTTPServer server;

    SlowHub();
    ~SlowHub();
    SlowHub(const SlowHub&) = delete;
    SlowHub& operator=(const SlowHub&) = delete;
};

}  // namespace quorlane::e2e
