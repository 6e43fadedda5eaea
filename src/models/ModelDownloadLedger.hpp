#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// The record of every model file one of our downloads finished, kept in one hidden JSON file in
// the models folder. A file counts as ours only while it is the one recorded: same path, size and
// modification time. Whatever a person put beside it, or changed since, is theirs, and a Delete
// leaves it alone.
//
// Writers take an exclusive lock on the models folder for their read and rewrite, which is one
// rename, so two processes or two threads finishing downloads at once both land. Each rewrite
// first puts a spare copy beside the record, which a reader falls back to when the record itself
// does not read. A record that reads in neither form proves nothing; it is never written over but
// set aside under a name that says so (it may still help a person), and a fresh record takes its
// place with what is proved anew: a download that finishes, files whose bytes are the Hub's.
namespace ModelDownloadLedger {

// In the models folder; a name a person would not give a file of theirs.
inline constexpr std::string_view fileName = ".quorlane-downloads.json";
// Its spare copy, beside it.
inline constexpr std::string_view spareFileName = ".quorlane-downloads.json.spare";
// Appended to the name of a record set aside because it did not read (a number follows when that
// name is taken).
inline constexpr std::string_view unreadableSuffix = ".unreadable";
// A larger record is not read (it is not ours, or it is damaged).
inline constexpr std::uintmax_t sizeLimitBytes = 4 * 1024 * 1024;

struct Entry {
    std::string key;             // the model's disk key, lower-cased ("parakeet")
    std::filesystem::path path;  // relative to the models folder
    std::int64_t bytes = 0;
    std::int64_t modifiedNanoseconds = 0;  // since the epoch, as the file system keeps it
    std::string sha256;                    // lower-case hex: what the Hub vouched for

    bool operator==(const Entry&) const = default;
};

std::filesystem::path recordPath(const std::filesystem::path& root);

// `file` relative to `root` when it lies below it (compared as written, after normalising);
// none otherwise: a file outside the models folder is never recorded as ours.
std::optional<std::filesystem::path> relativeToRoot(const std::filesystem::path& root, const std::filesystem::path& file);

// Records that our download just finished `file` for the model of `key`, with the size and
// modification time it has now; replaces an earlier entry of the same path. A record that reads
// in neither form is set aside first (`mend`). False when `file` is not a regular file below
// `root` or the record could not be written.
bool recordFinished(const std::filesystem::path& root, std::string_view key, const std::filesystem::path& file,
                    std::string_view sha256);

// What the record says: its entries (from the spare copy when the record does not read), or that
// there is one that reads in neither form (`unreadable`, no entries). No record at all is no
// entry and readable.
struct Reading {
    std::vector<Entry> entries;
    bool unreadable = false;
    // Written afresh in place of one that did not read: a file it does not list may have been
    // ours, or the person's, and nothing tells which.
    bool rebuilt = false;
    // Written by a later version in a format this one cannot read (also `unreadable`): left as it
    // is, never set aside nor written over, and proves nothing ours.
    bool newer = false;
};
Reading read(const std::filesystem::path& root);

// The entry `file` would have now (its size and modification time, reached with no link
// followed) for the model of `key` with the Hub's `sha256`; none when it is no regular file below
// `root`.
std::optional<Entry> entryOf(const std::filesystem::path& root, std::string_view key, const std::filesystem::path& file,
                             std::string_view sha256);

// When the record reads in neither form: sets both forms aside (".quorlane-downloads.json.unreadable",
// ".quorlane-downloads.json.spare.unreadable") and writes a fresh record of `proved`. Answers the
// name the record was set aside under; none when the record reads (or there is none) or the
// folder could not be written, which leaves everything as it was.
std::optional<std::filesystem::path> mend(const std::filesystem::path& root, std::span<const Entry> proved);

// Every entry; none when there is no record or it does not read.
std::vector<Entry> entries(const std::filesystem::path& root);

// Drops the entries of these files (absolute paths below `root`); false when the record could
// not be written.
bool forget(const std::filesystem::path& root, std::span<const std::filesystem::path> files);

// Whether the file at the entry's path is still the one our download wrote: a regular file of the
// recorded size and modification time, reached with no link followed on the way.
bool isUnchanged(const std::filesystem::path& root, const Entry& entry);

}  // namespace ModelDownloadLedger

}  // namespace quorlane
