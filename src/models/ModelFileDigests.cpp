#include "models/ModelFileDigests.hpp"

#include <optional>
#include <utility>

#include "models/HubFileRecord.hpp"

namespace quorlane {

namespace fs = std::filesystem;

ModelFileDigests& ModelFileDigests::shared() {
    static ModelFileDigests digests;
    return digests;
}

ModelFileDigests::Finding ModelFileDigests::finding(const fs::path& file, std::string_view sha256) {
    const auto now = ModelFileIdentity::at(file);
    if (!now || sha256.empty()) return Finding::unknown;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = known_.find(file);
            found != known_.end() && found->second.identity == *now && found->second.sha256 == sha256)
            return found->second.matches ? Finding::matches : Finding::differs;
    }
    const auto listed = HubFileRecord::read(file);
    if (!listed || listed->sha256 != sha256) return Finding::unknown;
    const auto matches = HubFileRecord::checkedMatches(file, *listed);
    if (!matches) return Finding::unknown;
    return *matches ? Finding::matches : Finding::differs;
}

void ModelFileDigests::note(const fs::path& file, const ModelFileIdentity& identity, std::string_view sha256, bool matches) {
    std::function<void(const fs::path&)> handler;
    {
        const std::lock_guard lock(mutex_);
        known_[file] = Known{identity, std::string(sha256), matches};
        if (!matches) handler = onDiffers_;
    }
    if (handler) handler(file);
}

void ModelFileDigests::onDiffers(std::function<void(const fs::path&)> handler) {
    const std::lock_guard lock(mutex_);
    onDiffers_ = std::move(handler);
}

}  // namespace quorlane
