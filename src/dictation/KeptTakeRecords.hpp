#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/XdgDirectories.hpp"
#include "dictation/KeptTakeRecord.hpp"

namespace quorlane {

// The kept takes' records on disk: written when a take is kept, before it is said kept, and
// removed when it is delivered or let go; the next launch finds them and gives them back. The
// folders are tried in order (the state folder, then the runtime folder, which a logout clears).
// A folder may stop answering (a network home, a FUSE daemon): each write runs on a thread of its
// own that the caller waits on for at most the limit, never joins, and a folder whose last write
// has not come back is passed over until it does. Removals are not waited on; a record's removal
// always follows its write. Main thread only; the threads own what they touch.
class KeptTakeRecords {
public:
    struct Folder {
        std::filesystem::path path;
        bool clearedAtLogout = false;
    };
    // Where a take lies: in a folder that lasts, only in one a logout clears, or in memory only.
    enum class Where { lasting, untilLogout, nowhere };

    KeptTakeRecords(std::vector<Folder> folders, std::string configurationKey,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(500));
    // The state folder, then $XDG_RUNTIME_DIR/quorlane.
    static std::vector<Folder> defaultFolders(const XdgDirectories::EnvironmentLookup& environment = XdgDirectories::processEnvironment);
    // What tells configurations apart in the records' names: a digest of the folder's canonical path.
    static std::string configurationKey(const std::filesystem::path& configurationFolder);

    Where keep(std::uint64_t take, const KeptTakeRecord& record);
    void release(std::uint64_t take);
    // At quit: waits at most `limit` for removals under way, so that a take delivered just before
    // is not given back by the next launch.
    void settle(std::chrono::milliseconds limit) const;
    Where where(std::uint64_t take) const;
    const std::vector<Folder>& folders() const { return folders_; }

    // What the records of earlier runs hold, read at launch.
    struct Found {
        struct Take {
            std::string name;
            KeptTakeRecord record;
            Where where = Where::lasting;
        };
        std::vector<Take> takes;                          // oldest first, each once
        std::vector<std::filesystem::path> unreadable;    // set aside as "<name>.unreadable"
        std::vector<std::filesystem::path> unanswered;    // folders that did not answer or could not be read
    };
    Found find(std::chrono::milliseconds limit = std::chrono::seconds(2));
    // A take found is kept under `take` in this run: its record stays until it is released.
    void adopt(std::uint64_t take, const Found::Take& found);

    struct FolderState;
    struct Slot;
    struct Removals;

private:
    struct Record {
        std::string name;
        std::vector<std::shared_ptr<Slot>> places;  // one per folder
        Where where = Where::nowhere;
    };
    Record newRecord(std::string name) const;

    std::vector<Folder> folders_;
    std::vector<std::shared_ptr<FolderState>> states_;
    std::string configurationKey_;
    std::string run_;
    std::chrono::milliseconds limit_;
    std::map<std::uint64_t, Record> records_;
    std::shared_ptr<Removals> removals_;
};

}  // namespace quorlane
