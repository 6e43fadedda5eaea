#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/ModelDeletion.hpp"

namespace quorlane {

// What removing a model's files achieved.
using ModelDeletionResult = ModelDeletion::Result;

// The models directory.
class ModelFileStoring {
public:
    virtual ~ModelFileStoring() = default;

    virtual std::filesystem::path modelsDirectory() const = 0;
    // Blocking: removes what our downloads put on disk for the model of the disk key, and nothing
    // a person put there (see ModelDeletion).
    virtual ModelDeletionResult remove(std::string_view diskKey) = 0;
    // Blocking: what `remove` would remove now, the files and their bytes, for the confirmation to
    // say. May read a model file whole to prove its bytes the Hub's: never on the main thread.
    virtual ModelDeletion::Plan deletionPlan(std::string_view diskKey) = 0;
    // Blocking: the person's Cancel of the model's download removes what it kept for resuming,
    // unless a running download (of this process or another) holds it. False while one does.
    virtual bool discardPartialDownload(std::string_view diskKey) = 0;
};

}  // namespace quorlane
