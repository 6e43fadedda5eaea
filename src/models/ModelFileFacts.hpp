#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "models/HubFileRecord.hpp"
#include "models/ModelFileStanding.hpp"

namespace quorlane {

// Gathers what our records and this process's reads say of the file at a model's path and asks
// `ModelFileStanding` what it is. Reads records, never the model's bytes.
namespace ModelFileFacts {

// What the Hub vouched for `file`, as our records keep it: the Hub record beside it, else the
// download record's entry of its path (a copy that skips hidden files keeps only that one).
struct Vouched {
    HubFileRecord::Listed listed;
    bool fromDownloadRecord = false;
};
std::optional<Vouched> vouched(const std::filesystem::path& root, const std::filesystem::path& file);

// What our own records say of `file` (below `root`; outside it only the Hub record beside it
// counts), without looking at the file.
ModelFileStanding::Facts recordsOf(const std::filesystem::path& root, const std::filesystem::path& file);

struct Judged {
    ModelFileStanding::Facts facts;
    ModelFileStanding::Standing standing;
    std::optional<Vouched> vouched;
};

// The regular file at `file`: its size against the vouched one, else `publishedBytes` (any size
// but empty when that is 0), and its digest as this process's reads or the Hub record's note found
// it for the file as it is now (a file no record vouches for, against the Hub's listing when a
// proof asked it). The caller has ruled out a missing file and something else in the way.
Judged judge(const std::filesystem::path& root, const std::filesystem::path& file, std::int64_t publishedBytes);

// Whether a regular file is at `file` whose bytes are not proved since it last changed (a look
// shows it as being checked, never as ready).
bool isUnproved(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace ModelFileFacts

}  // namespace quorlane
