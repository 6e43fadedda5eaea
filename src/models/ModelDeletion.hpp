#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Removes what our downloads put on disk for a model, and nothing a person put there.
//
// A model file is ours when a record of ours describes it (`ModelFileStanding::isOurs`): the
// download record (`ModelDownloadLedger`) lists it under the model's key, or, at the path the
// catalogue gives the model (`catalogueFiles`), the Hub record beside it. Ours whatever happened
// to its size, times or bytes since, as a download would replace it; a file no record of ours
// knows is the person's and stays, named with why. Beside each of those paths, the download's own
// small files count too: the Hub's listing record, a partial download kept for resuming with its
// validator, and temporary files of a download that died; never what a running download (of this
// or another instance) holds. A download record that does not read proves nothing: it is set
// aside and a fresh one written from the files whose bytes are proved the Hub's (by the digest
// their Hub record keeps). Links are never followed (on any component of a path) nor removed.
// Folders left empty by the removal go, up to the models folder; a folder with anything else in
// it stays.
namespace ModelDeletion {

// A file of the model's that stays, and why: the dialog names it, the outcome says it.
struct KeptFile {
    enum class Why {
        persons,           // at the model's path, and no record of ours knows it
        recordUnreadable,  // at the model's path, with no readable download record to prove it ours
        notWritable,       // ours, in a folder that cannot be written (`detail`: "Read-only file system")
        notRemoved,        // ours, and its removal failed (`detail`: the system's reason)
    };
    std::filesystem::path path;
    std::int64_t bytes = 0;
    Why why = Why::persons;
    std::string detail;
    bool operator==(const KeptFile&) const = default;
};

struct Result {
    std::int64_t freedBytes = 0;              // bytes of the files removed
    int removedDirectories = 0;               // folders something was removed from
    std::optional<std::string> blockedReason;  // why a caller refused to delete; never set here
    std::vector<KeptFile> failed;              // planned files that could not be removed (`notRemoved`)
    // Removed files whose bytes stay on the disk under another name (a hard link, as a backup
    // makes): not counted in `freedBytes`.
    int stillLinked = 0;

    bool operator==(const Result&) const = default;
};

struct PlannedFile {
    std::filesystem::path path;
    std::int64_t bytes = 0;
    // Another name (a hard link) keeps its bytes: removing it frees nothing, and `totalBytes`
    // leaves it out.
    bool linkedElsewhere = false;
    bool operator==(const PlannedFile&) const = default;
};

// What a Delete of one model removes, for the confirmation to show and for `carryOut`.
struct Plan {
    std::vector<PlannedFile> files;  // in the order found: recorded files first
    std::int64_t totalBytes = 0;  // what the removal frees
    // The download record did not read: only a model file the Hub record beside it makes ours is planned.
    bool recordUnreadable = false;
    std::vector<KeptFile> kept;     // the model's files that stay, with why
    // The record did not read and was set aside under this name as this plan was made; a fresh
    // one lists what was proved.
    std::optional<std::filesystem::path> recordSetAside;
    bool operator==(const Plan&) const = default;
};

// Whether the regular file at `relative` below the models folder (reached with no link followed)
// has the SHA-256 `sha256`. Reads the whole file: never on the GUI thread.
using BytesProof = std::function<bool(const std::filesystem::path& relative, std::string_view sha256)>;

// Removes one file or one empty directory; answers whether it is gone.
using ItemRemover = std::function<bool(const std::filesystem::path&)>;

// The files of `key` below `root` (see above). `catalogueFiles` are absolute paths. An empty key
// plans nothing. Without `prove`, an unreadable record is not mended.
Plan plan(std::string_view key, const std::filesystem::path& root,
          std::span<const std::filesystem::path> catalogueFiles = {}, const BytesProof& prove = {});

// Removes the planned files (a file whose removal fails is skipped, not counted, and named in
// `failed` with the system's reason), the record's entries of those removed and the folders this
// leaves empty below `root`.
Result carryOut(const Plan& plan, const std::filesystem::path& root, const ItemRemover& remove = {});

// `plan` then `carryOut`.
Result deleteModel(std::string_view key, const std::filesystem::path& root,
                   std::span<const std::filesystem::path> catalogueFiles = {}, const ItemRemover& remove = {},
                   const BytesProof& prove = {});

}  // namespace ModelDeletion

}  // namespace quorlane
