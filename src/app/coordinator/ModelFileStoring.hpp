#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// What removing a model's files achieved.
struct ModelDeletionResult {
    std::int64_t freedBytes = 0;
    int removedDirectories = 0;
    std::optional<std::string> blockedReason;  // none when nothing blocked the removal

    bool operator==(const ModelDeletionResult&) const = default;
};

// The models directory.
class ModelFileStoring {
public:
    virtual ~ModelFileStoring() = default;

    virtual std::filesystem::path modelsDirectory() const = 0;
    // Blocking: removes every directory under the models directory that matches the disk key.
    virtual ModelDeletionResult remove(std::string_view diskKey) = 0;
};

}  // namespace quorlane
