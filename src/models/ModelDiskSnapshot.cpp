/*
 * Measures the models folder in one pass and then answers size and download questions from memory.
 * `capture` prepares the wanted keys, seeds a record for each and fills the records while the
 * locator's walk calls back into it. The queries all go through `record`, so they see the folder
 * as it was at capture, and a later change on disk shows only in a new snapshot.
 */
#include "models/ModelDiskSnapshot.hpp"

#include <algorithm>
#include <vector>

#include "models/ModelDiskLocator.hpp"

namespace quorlane {

namespace fs = std::filesystem;

ModelDiskSnapshot::ModelDiskSnapshot(const std::map<std::string, Record>& records, std::int64_t totalCacheBytes)
    : totalCacheBytes_(totalCacheBytes) {
    // The source map iterates in byte order, so of "ABC" and "abc" the record of "ABC" is kept.
    for (const auto& [key, record] : records) records_.try_emplace(ModelDiskLocator::lowercasedKey(key), record);
}

ModelDiskSnapshot ModelDiskSnapshot::capture(std::span<const std::string> keys, const fs::path& root,
                                             std::stop_token stop) {
    std::vector<std::string> wanted;
    for (const auto& key : keys)
        if (!key.empty()) wanted.push_back(ModelDiskLocator::lowercasedKey(key));
    // `unique` drops only adjacent equals, hence the sort. A key left in twice would be hit twice,
    // and a 100-byte directory would count as 200.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    ModelDiskSnapshot snapshot;
    // A key that matches no directory still appears in `records()`, with zero bytes.
    for (const auto& key : wanted) snapshot.records_.emplace(key, Record{});

    // Points into `wanted`, which must not change during the walk.
    std::vector<const std::string*> hits;
    ModelDiskLocator::walkDirectories(root, stop, [&](const fs::directory_entry& entry, fs::file_status status) {
        if (fs::is_regular_file(status)) {
            std::error_code sizeError;
            const auto size = entry.file_size(sizeError);
            if (!sizeError) snapshot.totalCacheBytes_ += static_cast<std::int64_t>(size);
            return false;
        }
        if (!fs::is_directory(status)) return false;
        const std::string name = ModelDiskLocator::lowercasedName(entry.path().filename().native());
        if (name.starts_with('.')) {
            snapshot.totalCacheBytes_ += ModelDiskLocator::scanTree(entry.path(), stop).bytes;
            return false;
        }
        hits.clear();
        for (const auto& key : wanted)
            if (ModelDiskLocator::nameContainsKey(name, key)) hits.push_back(&key);
        if (hits.empty()) return true;
        const auto scan = ModelDiskLocator::scanTree(entry.path(), stop);
        snapshot.totalCacheBytes_ += scan.bytes;
        for (const auto* key : hits) {
            auto& record = snapshot.records_[*key];
            // A directory with 300 bytes of its own and 200 linked adds 500 here but 300 to the
            // total, so a record can exceed `totalCacheBytes_`.
            record.bytes += scan.bytes + scan.linkedBytes;
            record.hasIncompleteBlob = record.hasIncompleteBlob || scan.hasIncompleteBlob;
        }
        // Entering the directory would count its files a second time.
        return false;
    });
    return snapshot;
}

ModelDiskSnapshot::Record ModelDiskSnapshot::record(std::string_view key) const {
    const auto found = records_.find(ModelDiskLocator::lowercasedKey(key));
    return found == records_.end() ? Record{} : found->second;
}

bool ModelDiskSnapshot::isDownloaded(std::string_view key, std::int64_t expectedBytes) const {
    const Record found = record(key);
    return meetsDownloadedRule(found.bytes, found.hasIncompleteBlob, expectedBytes);
}

ModelInfo ModelDiskSnapshot::probe(const ModelDescriptor& descriptor) const {
    if (descriptor.category == BackendCategory::system) return {descriptor, ModelStatus::ready(), 0};
    if (!descriptor.diskKey || descriptor.diskKey->empty()) return {descriptor, ModelStatus::notDownloaded(), 0};
    const Record found = record(*descriptor.diskKey);
    const bool ready = meetsDownloadedRule(found.bytes, found.hasIncompleteBlob, descriptor.expectedBytes);
    // The bytes found are reported even when the model is not downloaded.
    return {descriptor, ready ? ModelStatus::ready() : ModelStatus::notDownloaded(), found.bytes};
}

std::int64_t ModelDiskSnapshot::sizeBytes(std::string_view key, std::stop_token) const { return record(key).bytes; }

bool ModelDiskSnapshot::hasIncompleteBlob(std::string_view key, std::stop_token) const {
    return record(key).hasIncompleteBlob;
}

}  // namespace quorlane
