/*
 * Judges from the models directory whether a model is downloaded. Both functions feed the size
 * found and the incomplete-blob check into the same downloaded rule, so their answers follow one
 * definition.
 */
#include "models/DiskProbe.hpp"

namespace quorlane {

ModelInfo DiskProbe::probe(const ModelDescriptor& descriptor, const ModelDiskLocating& disk, std::stop_token stop) {
    if (descriptor.category == BackendCategory::system) return {descriptor, ModelStatus::ready(), 0};
    if (!descriptor.diskKey || descriptor.diskKey->empty()) return {descriptor, ModelStatus::notDownloaded(), 0};
    // The size is read even when a blob is incomplete, because the result reports the bytes beside
    // the status.
    const std::int64_t bytes = disk.sizeBytes(*descriptor.diskKey, stop);
    const bool incomplete = disk.hasIncompleteBlob(*descriptor.diskKey, stop);
    const bool ready = meetsDownloadedRule(bytes, incomplete, descriptor.expectedBytes);
    return {descriptor, ready ? ModelStatus::ready() : ModelStatus::notDownloaded(), bytes};
}

bool DiskProbe::isDownloaded(std::string_view key, std::int64_t expectedBytes, const ModelDiskLocating& disk,
                             std::stop_token stop) {
    // An incomplete blob settles the answer without measuring the size.
    if (disk.hasIncompleteBlob(key, stop)) return false;
    return meetsDownloadedRule(disk.sizeBytes(key, stop), false, expectedBytes);
}

}  // namespace quorlane
