#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kit/features/ModelDiskLocating.hpp"
#include "kit/features/ModelInfo.hpp"

namespace quorlane {

// One scan of the models directory for many disk keys, answered by lowercased key.
class ModelDiskSnapshot final : public ModelDiskLocating {
public:
    struct Record {
        std::int64_t bytes = 0;
        bool hasIncompleteBlob = false;  // a name ending in ".incomplete" was seen

        bool operator==(const Record&) const = default;
    };

    ModelDiskSnapshot() = default;
    // Keys are stored lowercased; they must stay distinct once lowercased (the first of two
    // colliding keys is kept).
    ModelDiskSnapshot(const std::map<std::string, Record>& records, std::int64_t totalCacheBytes);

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
