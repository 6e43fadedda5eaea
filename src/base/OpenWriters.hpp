#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace quorlane {

// Who has a file open: read from /proc, asking the kernel only what it answers without touching
// any file system (a descriptor's link text and its fdinfo), so a process holding a file on a
// stalled mount (an sshfs after a suspend) cannot hold the look up.
namespace OpenWriters {

enum class Answer {
    none,     // no process holds the file open for writing
    writing,  // some process (this one included) holds it open for writing
    unknown,  // a process that may be writing it could not be looked at (one of this user's that
              // is set-uid or not dumpable, one a process of this user started, one started after
              // this program, whoever runs it), or the look ran out of time or descriptors: a
              // writer may be there
};

// How far one look goes; a look that reaches any bound ends as unknown. `work` counts the
// thread's own processor time, so that a busy machine starving the look does not make it doubt;
// `wall` still ends a look the kernel keeps waiting.
struct Bounds {
    std::chrono::milliseconds work{500};
    std::chrono::milliseconds wall{5000};
    std::size_t descriptors = 500'000;
};

// Whether some process holds `path` (links followed) open for writing. None when the file does
// not exist. Blocking: never call it on the GUI thread.
Answer look(const std::filesystem::path& path, Bounds bounds = {});

}  // namespace OpenWriters

}  // namespace quorlane
