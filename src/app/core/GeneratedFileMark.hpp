#pragma once

#include <string>
#include <string_view>

namespace quorlane {

// How the program tells the desktop entries it wrote from the person's own: what it writes ends
// in a key holding a digest of everything above it, so it rewrites a file only while the file is
// exactly as it left it. An edit (an Exec line of one's own, a comment), even one that keeps the
// key, makes the file the person's.
namespace GeneratedFileMark {

inline constexpr std::string_view key = "X-Quorlane-Generated";

// The entry (text ending in a line feed, one group) with a note for the person on top and the mark
// at the end.
std::string marked(std::string_view entry);

// The text is one that marked() made and nobody changed since.
bool carriesMark(std::string_view text);

// The program may rewrite or remove the text: it carries the mark, or it is byte for byte the
// unmarked `entry` that versions without the mark wrote for this very program.
bool isProgramWritten(std::string_view text, std::string_view entry);

}  // namespace GeneratedFileMark

}  // namespace quorlane
