#pragma once

#include <filesystem>
#include <optional>

#include "speech/NemotronRuntime.hpp"

namespace quorlane {

// The Nemotron side of this build's Parakeet/Nemotron runtime: none. Its folders lie where such a
// runtime would keep them; nothing is ever present, and every load fails with "runtime not
// available in this build".
class UnavailableNemotronRuntime final : public NemotronRuntime {
public:
    explicit UnavailableNemotronRuntime(std::optional<std::filesystem::path> userDataDirectory);

    bool isAvailable() const override { return false; }
    std::filesystem::path defaultRepositoryDirectory() const override;
    std::string repositoryFolderName(NemotronChunkSize size) const override;
    std::set<std::string> requiredModelFiles() const override;
    std::shared_ptr<NemotronStreamingManager> makeManager(NemotronChunkSize size) override;

private:
    std::optional<std::filesystem::path> userDataDirectory_;
};

}  // namespace quorlane
