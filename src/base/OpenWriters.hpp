#pragma once

#include <filesystem>

namespace quorlane {

// Who has a file open: read from /proc, for the processes this user may look at.
namespace OpenWriters {

// Whether some process (this one included) holds `path` (links followed) open for writing: a
// shell redirection waiting on its command, an editor or a tool filling the file. False when the
// file does not exist or nothing can be looked at.
bool holdOpen(const std::filesystem::path& path);

}  // namespace OpenWriters

}  // namespace quorlane
