#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/ModelFileIdentity.hpp"

namespace quorlane {

// What the Hub vouched for when a model file was downloaded (its size and SHA-256), kept in a
// small hidden file beside it. The file on disk is judged against this record rather than a
// size fixed in the program, so a file the Hub has since replaced stays valid, and one cut short
// on disk is known for what it is.
namespace HubFileRecord {

struct Listed {
    std::int64_t bytes = 0;
    std::string sha256;  // lower-case hex
    // The reader that found the Hub's file sound but of a type it cannot read (fetching it again
    // would bring the same bytes); empty when none did. Only that reader honours the mark: one
    // that reads more types tries the file again. A new fetch writes a new record without it.
    std::string unreadableBy;
    // The file's modification time as our download left it (nanoseconds since the epoch), 0 when
    // unknown: with `bytes`, what proves a file outside the models folder is still ours.
    std::int64_t modifiedNanoseconds = 0;
    // The file as it was when its bytes were last hashed (as they arrived, or as they were read
    // for loading) and whether they had `sha256`: while the file keeps that identity, the finding
    // holds without reading it again.
    struct Check {
        ModelFileIdentity identity;
        bool matches = false;
        bool operator==(const Check&) const = default;
    };
    std::optional<Check> checked;
    bool operator==(const Listed&) const = default;
};

// How a model file on disk stands.
enum class Verdict {
    missing,     // no file
    complete,    // its size is the recorded one (or, unrecorded, the published one)
    damaged,     // another size: cut short, or grown, since it was fetched
    inTheWay,    // something other than a regular file (a folder, say) is at its path
    unreadable,  // complete, and recorded as of a type the judging reader cannot read
};

// ".<file name>.listed" beside `file`.
std::filesystem::path recordPath(const std::filesystem::path& file);

// `listed` stamped with the modification time `file` has now (0 when it cannot be read), and, its
// bytes having been checked as they arrived, with its identity as a match.
Listed stamped(const std::filesystem::path& file, Listed listed);

// Writes the record in one rename; false when it could not be written.
bool write(const std::filesystem::path& file, const Listed& listed);
// None when there is no record or it does not read as one.
std::optional<Listed> read(const std::filesystem::path& file);
// Removes the file and its record. Only `ModelFolderDoor` calls it, once the file is proved ours.
void remove(const std::filesystem::path& file);
// Records that `reader` (what names the reader and the types it reads) cannot read the file as
// the Hub listed it; false when there is no record to add it to or it could not be written.
bool markUnreadable(const std::filesystem::path& file, const std::string& reader);
// Records what hashing `file`'s bytes found while it had `identity`; false when there is no
// record to add it to or it could not be written. An unchanged finding is not written again.
bool noteChecked(const std::filesystem::path& file, const ModelFileIdentity& identity, bool matches);
// What the record says of `file`'s bytes as the file is now: none when they were not hashed
// since it last changed.
std::optional<bool> checkedMatches(const std::filesystem::path& file, const Listed& listed);
// Whether something other than a regular file (or a link to one) is at `path`.
bool isInTheWay(const std::filesystem::path& path);

// Judges `file` by its record's size; a file without a readable record (fetched before records
// were kept) by `publishedBytes`, or, when that is 0, as whole whatever its size but empty. A
// whole file is `unreadable` only when `reader` itself marked it so. The digest is checked as the
// file arrives, not here: reading hundreds of megabytes on every look would make each check take
// seconds.
Verdict judge(const std::filesystem::path& file, std::int64_t publishedBytes, const std::string& reader);
// The same, by `listed` (what the Hub vouched for, from whichever record keeps it) in place of the
// record beside the file.
Verdict judge(const std::filesystem::path& file, const std::optional<Listed>& listed, std::int64_t publishedBytes,
              const std::string& reader);

}  // namespace HubFileRecord

}  // namespace quorlane
