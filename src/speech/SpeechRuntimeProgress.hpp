#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// A download report of the Parakeet/Nemotron runtime: how far it is, and in which phase.
struct ParakeetRuntimeProgress {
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
    static ParakeetRuntimeProgress ofTransfer(const ModelDownloadProgress& transfer);
};

}  // namespace quorlane
