/*
 * Maps a model's disk key to the paths its files have below a given models folder, and lists the
 * keys it has such paths for. Three speech models are spelled out by hand, while the others come
 * from the rows of the grounding catalogue. The three fixed keys stand in both functions, so a
 * change to one of them has to be made in both.
 */
#include "models/ModelDownloadLocations.hpp"

#include <algorithm>
#include <string>

#include "models/GroundingModelCatalog.hpp"
#include "models/GroundingModelDownloader.hpp"
#include "models/ModelDiskLocator.hpp"

namespace quorlane::ModelDownloadLocations {

namespace fs = std::filesystem;

std::vector<fs::path> catalogueFiles(std::string_view diskKey, const fs::path& modelsDirectory) {
    const std::string key = ModelDiskLocator::lowercasedKey(diskKey);
    if (key == "whisper")
        return {modelsDirectory / "models" / "ggerganov" / "whisper.cpp" / ("ggml-" + std::string(whisperVariant) + ".bin")};
    if (key == "parakeet")
        return {modelsDirectory / "speech-runtime" / "models" / "parakeet-tdt-0.6b-v3" / "parakeet-tdt-0.6b-v3.q8_0.gguf"};
    if (key == "nemotron")
        return {modelsDirectory / "models" / "nvidia" / "nemotron-speech-streaming-en-0.6b" /
                "nemotron-speech-streaming-en-0.6b.q8_0.gguf"};
    std::vector<fs::path> files;
    // Without this, an empty key would equal a row whose own disk key is empty.
    if (key.empty()) return files;
    for (const auto& row : GroundingModelCatalog::known())
        if (row.diskKey && ModelDiskLocator::lowercasedKey(*row.diskKey) == key)
            if (auto file = GroundingModelDownloader::localModelURL(row, modelsDirectory)) files.push_back(std::move(*file));
    return files;
}

std::vector<std::string> catalogueKeys() {
    std::vector<std::string> keys{"whisper", "parakeet", "nemotron"};
    for (const auto& row : GroundingModelCatalog::known())
        if (row.diskKey && !row.diskKey->empty()) {
            auto key = ModelDiskLocator::lowercasedKey(*row.diskKey);
            // Rows can share a disk key, which is listed once here, while catalogueFiles gathers
            // the files of every row that has it.
            if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
        }
    return keys;
}

}  // namespace quorlane::ModelDownloadLocations
