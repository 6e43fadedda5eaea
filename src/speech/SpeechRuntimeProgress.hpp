#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// A report of an on-device speech runtime (Whisper, Parakeet, Nemotron) while it prepares its
// model: listing it, fetching its file, loading it; how far it is, and in which phase.
struct SpeechRuntimeProgress {
    enum class Phase { listing, downloading, compiling };

    double fractionCompleted = 0;
    Phase phase = Phase::listing;
    int completedFiles = 0;  // downloading
    int totalFiles = 0;      // downloading
    std::string modelName;   // compiling
    std::optional<std::int64_t> completedBytes;  // downloading, when the transfer counts them
    std::optional<std::int64_t> totalBytes;      // downloading, when the size is known

    // The shared progress value: listing is `resolving`, downloading carries the byte counts
    // where there are any (a person reads "15.6 MB of 148 MB") and the file counts,
    // compiling is `loading` with "Compiling <model>".
    ModelDownloadProgress modelDownloadProgress() const;

    // A `downloading` report of one file's transfer.
    static SpeechRuntimeProgress ofTransfer(const ModelDownloadProgress& transfer);
    // The `compiling` report a runtime sends as it starts loading `modelName` (after any fetch):
    // the preparation's time limit counts again from here, and the model's status leaves
    // "downloading".
    static SpeechRuntimeProgress loading(std::string modelName);
};

}  // namespace quorlane
