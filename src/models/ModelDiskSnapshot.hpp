#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "models/ModelDiskLocating.hpp"
#include "models/ModelInfo.hpp"

namespace quorlane {

// One walk of the models folder answering for many disk keys at once: the bytes under each key's
// directories and whether an unfinished download lies among them, plus every byte seen.
class ModelDiskSnapshot final : public ModelDiskLocating {
public:
    struct Record {
        std::int64_t bytes = 0;
        bool hasIncompleteBlob = false;  // a file or folder whose name ends in ".incomplete"

        bool operator==(const Record&) const = default;
    };

    ModelDiskSnapshot() = default;
    // Keys are stored lowercased. Keys that differ only in case name the same directories, so
    // the first of them is kept.
    ModelDiskSnapshot(const std::map<std::string, Record>& records, std::int64_t totalCacheBytes);

    // One breadth-first walk below `root` (links never followed). A directory whose lowercased
    // name holds one or more keys is measured once and counts fully for each of them; hidden
    // directories are measured for the total only; neither is walked further. Empty keys are
    // dropped. Bounded like the locator's walks; a cut-short walk answers what it gathered.
    static ModelDiskSnapshot capture(std::span<const std::string> keys, const std::filesystem::path& root,
                                     std::stop_token stop = {});

    // Lowercased key to record.
    const std::map<std::string, Record>& records() const { return records_; }
    // Every byte the scan saw, whether or not it belongs to a key.
    std::int64_t totalCacheBytes() const { return totalCacheBytes_; }

    // The record of a key, looked up lowercased; a key the scan did not find has an empty one.
    Record record(std::string_view key) const;
    bool isDownloaded(std::string_view key, std::int64_t expectedBytes) const;
    // A built-in entry is ready; an entry without disk key is not downloaded; otherwise the
    // downloaded rule decides over the key's record.
    ModelInfo probe(const ModelDescriptor& descriptor) const;

    std::int64_t sizeBytes(std::string_view key, std::stop_token stop = {}) const override;
    bool hasIncompleteBlob(std::string_view key, std::stop_token stop = {}) const override;

    bool operator==(const ModelDiskSnapshot& other) const {
        return records_ == other.records_ && totalCacheBytes_ == other.totalCacheBytes_;
    }

private:
    std::map<std::string, Record> records_;
    std::int64_t totalCacheBytes_ = 0;
};

}  // namespace quorlane
