#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace quorlane {

// One walk of the models folder answering for many disk keys at once: the bytes under each key's
// directories and whether an unfinished download lies among them, plus every byte seen.
struct ModelDiskSnapshot {
    struct Record {
        std::int64_t bytes = 0;
        bool hasIncompleteBlob = false;  // a file or folder whose name ends in ".incomplete"

        bool operator==(const Record&) const = default;
    };

    std::map<std::string, Record, std::less<>> records;  // by lowercased disk key
    std::int64_t totalCacheBytes = 0;                    // every byte seen, whether or not a key owns it

    ModelDiskSnapshot() = default;
    // Keys are lowercased; of keys that differ only in case, the records are added together.
    ModelDiskSnapshot(std::map<std::string, Record, std::less<>> records, std::int64_t totalCacheBytes);

    // One breadth-first walk below `root` (links never followed). A directory whose lowercased
    // name holds one or more keys is measured once and counts fully for each of them; hidden
    // directories are measured for the total only; neither is walked further. Empty keys are
    // dropped. Bounded like the locator's walks; a cut-short walk answers what it gathered.
    static ModelDiskSnapshot capture(std::span<const std::string> keys, const std::filesystem::path& root,
                                     std::stop_token stop = {});

    // The key's record looked up lowercased; a key without one reads as 0 bytes, nothing unfinished.
    Record record(std::string_view key) const;
    // The downloaded rule on the key's record.
    bool isDownloaded(std::string_view key, std::int64_t expectedBytes) const;

    bool operator==(const ModelDiskSnapshot&) const = default;
};

}  // namespace quorlane
