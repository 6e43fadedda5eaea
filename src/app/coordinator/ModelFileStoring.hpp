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
    // Blocking: removes what our downloads put in the directories under the models directory that
    // match the disk key (see ModelDeletion).
    virtual ModelDeletionResult remove(std::string_view diskKey) = 0;
};

}  // namespace quorlane
