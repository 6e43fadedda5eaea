#pragma once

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

    // The shared progress value: listing is `resolving`, downloading carries the file counts,
    // compiling is `loading` with "Compiling <model>". Never byte counts.
    ModelDownloadProgress modelDownloadProgress() const;
};

}  // namespace quorlane
