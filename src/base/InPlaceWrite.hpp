#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/UserFile.hpp"

namespace quorlane {

// Rewriting a file over its own bytes, so that every name of it (hard links, a file bind-mounted
// on its own) keeps seeing it. Such a write cannot be atomic: a crash or a power cut in its middle
// leaves the start of the new text over the old one. So, before the first byte changes, what the
// file held is kept in a record beside (in the program's own folder, never the file's), and the
// next run finds out from it whether the write ended and puts the old text back when it did not.
namespace InPlaceWrite {

// What a record says: the file, the text it held before and the text being written (both, so
// that the next run tells a torn file from one the person wrote since byte by byte).
struct Record {
    std::filesystem::path file;
    std::string before;
    std::string after;

    std::string text() const;
    // None for text that is not such a record (cut short, another program's file).
    static std::optional<Record> parse(std::string_view text);
};

// What a record says of the file as it is now.
enum class Outcome {
    finished,     // the new text is there: the write ended before the record could go
    notStarted,   // the old text is there: nothing changed
    torn,         // parts of both: the write did not end
    editedSince,  // something else: the file was written since, and is left as it is
};
Outcome judge(const Record& record, std::string_view found);

// Writes `bytes` over the file open for writing at `file` (a regular file, not followed), which
// must still be `basis` (none: whatever it holds). Space for the new text is taken first (a full
// disk leaves the file as it was); when `records` are given, the record is written and synced at
// the first of them whose folder takes it before the first byte changes (when none does, nothing
// changes), and removed once the new text is on the disk. The folders are touched only here, by
// a write in place. A write that fails puts the old bytes back; when even that fails the error is
// `torn` and the record stays.
[[nodiscard]] std::expected<void, UserFileError> rewrite(const std::filesystem::path& file, std::string_view bytes,
                                                         const std::optional<FileSnapshot>& basis,
                                                         const std::vector<std::filesystem::path>& records = {});

}  // namespace InPlaceWrite

}  // namespace quorlane
