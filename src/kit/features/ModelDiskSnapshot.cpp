/*
 * Answers questions about models on disk from records held in memory, so no query here touches the
 * file system. Each query by key goes through `record`, and both `probe` and `isDownloaded` hand
 * its bytes and unfinished flag to the same rule, so they agree for the same key and expected
 * size.
 */
#include "kit/features/ModelDiskSnapshot.hpp"

#include "kit/support/Text.hpp"

namespace quorlane {

ModelDiskSnapshot::ModelDiskSnapshot(const std::map<std::string, Record>& records, std::int64_t totalCacheBytes)
    : totalCacheBytes_(totalCacheBytes) {
    for (const auto& [key, record] : records) records_.try_emplace(Text::lowercased(key), record);
}

ModelDiskSnapshot::Record ModelDiskSnapshot::record(std::string_view key) const {
    const auto it = records_.find(Text::lowercased(key));
    return it == records_.end() ? Record{} : it->second;
}

bool ModelDiskSnapshot::isDownloaded(std::string_view key, std::int64_t expectedBytes) const {
    const Record found = record(key);
    return meetsDownloadedRule(found.bytes, found.hasIncompleteBlob, expectedBytes);
}

ModelInfo ModelDiskSnapshot::probe(const ModelDescriptor& descriptor) const {
    // Decided before the disk key is looked at: a system model is ready with 0 bytes whatever the
    // records hold.
    if (descriptor.category == BackendCategory::system) return {descriptor, ModelStatus::ready(), 0};
    if (!descriptor.diskKey || descriptor.diskKey->empty()) return {descriptor, ModelStatus::notDownloaded(), 0};
    const Record found = record(*descriptor.diskKey);
    const bool ready = meetsDownloadedRule(found.bytes, found.hasIncompleteBlob, descriptor.expectedBytes);
    return {descriptor, ready ? ModelStatus::ready() : ModelStatus::notDownloaded(), found.bytes};
}

// The stop token is ignored, since a map lookup has nothing worth interrupting.
std::int64_t ModelDiskSnapshot::sizeBytes(std::string_view key, std::stop_token) const { return record(key).bytes; }

bool ModelDiskSnapshot::hasIncompleteBlob(std::string_view key, std::stop_token) const {
    return record(key).hasIncompleteBlob;
}

}  // namespace quorlane
