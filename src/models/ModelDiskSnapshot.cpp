#include "models/ModelDiskSnapshot.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#include "models/ModelDiskLocator.hpp"

namespace quorlane {

namespace fs = std::filesystem;

ModelDiskSnapshot::ModelDiskSnapshot(const std::map<std::string, Record>& records, std::int64_t totalCacheBytes)
    : totalCacheBytes_(totalCacheBytes) {
    for (const auto& [key, record] : records) records_.try_emplace(ModelDiskLocator::lowercasedKey(key), record);
}

ModelDiskSnapshot ModelDiskSnapshot::capture(std::span<const std::string> keys, const fs::path& root,
                                             std::stop_token stop) {
    std::vector<std::string> wanted;
    for (const auto& key : keys)
        if (!key.empty()) wanted.push_back(ModelDiskLocator::lowercasedKey(key));
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    ModelDiskSnapshot snapshot;
    for (const auto& key : wanted) snapshot.records_.emplace(key, Record{});

    std::deque<fs::path> pending{root};
    std::size_t listed = 0;
    std::vector<const std::string*> hits;
    while (!pending.empty()) {
        if (listed >= ModelDiskLocator::maximumListedDirectories || stop.stop_requested()) break;
        const fs::path folder = std::move(pending.front());
        pending.pop_front();
        ++listed;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            const fs::directory_entry& entry = *it;
            std::error_code itemError;
            const auto status = entry.symlink_status(itemError);
            if (itemError) continue;
            if (fs::is_regular_file(status)) {
                const auto size = entry.file_size(itemError);
                if (!itemError) snapshot.totalCacheBytes_ += static_cast<std::int64_t>(size);
                continue;
            }
            if (!fs::is_directory(status)) continue;
            const std::string name = ModelDiskLocator::lowercasedName(entry.path().filename().native());
            if (name.starts_with('.')) {
                snapshot.totalCacheBytes_ += ModelDiskLocator::scanTree(entry.path(), stop).bytes;
                continue;
            }
            hits.clear();
            for (const auto& key : wanted)
                if (ModelDiskLocator::nameContainsKey(name, key)) hits.push_back(&key);
            if (hits.empty()) {
                pending.push_back(entry.path());
                continue;
            }
            const auto scan = ModelDiskLocator::scanTree(entry.path(), stop);
            snapshot.totalCacheBytes_ += scan.bytes;
            for (const auto* key : hits) {
                auto& record = snapshot.records_[*key];
                record.bytes += scan.bytes;
                record.hasIncompleteBlob = record.hasIncompleteBlob || scan.hasIncompleteBlob;
            }
        }
    }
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
    return {descriptor, ready ? ModelStatus::ready() : ModelStatus::notDownloaded(), found.bytes};
}

std::int64_t ModelDiskSnapshot::sizeBytes(std::string_view key, std::stop_token) const { return record(key).bytes; }

bool ModelDiskSnapshot::hasIncompleteBlob(std::string_view key, std::stop_token) const {
    return record(key).hasIncompleteBlob;
}

}  // namespace quorlane
