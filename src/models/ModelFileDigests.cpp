/*
 * Remembers what hashing found of model files and answers from that without reading their bytes.
 * Every result is stored with the identity the file had when it was hashed, and a lookup with
 * another identity treats it as absent. One mutex guards both maps, the count of rechecks and the
 * handler. It is released before a Hub record is read or the handler is called.
 */
#include "models/ModelFileDigests.hpp"

#include <optional>
#include <utility>

#include "models/HubFileRecord.hpp"

namespace quorlane {

namespace fs = std::filesystem;

ModelFileDigests& ModelFileDigests::shared() {
    // Never destroyed: a recheck or a look left behind in a models folder that stopped answering
    // may note what it found after the process began to end.
    static auto& digests = *new ModelFileDigests;
    return digests;
}

ModelFileDigests::Finding ModelFileDigests::finding(const fs::path& file, std::string_view sha256) {
    const auto now = ModelFileIdentity::at(file);
    if (!now || sha256.empty()) return Finding::unknown;
    {
        const std::lock_guard lock(mutex_);
        // The digest is compared as well as the identity, because the same bytes may have been
        // held to a different digest.
        if (const auto found = known_.find(file);
            found != known_.end() && found->second.identity == *now && found->second.sha256 == sha256)
            return found->second.matches ? Finding::matches : Finding::differs;
    }
    const auto listed = HubFileRecord::read(file);
    // A record that names another digest cannot speak for the one asked about.
    if (!listed || listed->sha256 != sha256) return Finding::unknown;
    const auto matches = HubFileRecord::checkedMatches(file, *listed);
    if (matches) return *matches ? Finding::matches : Finding::differs;
    // Exactly the files a recheck proves: checked once, of the recorded size, changed since.
    const bool rechecked = listed->checked && static_cast<std::int64_t>(now->size) == listed->bytes;
    const std::lock_guard lock(mutex_);
    return rechecked && rechecks_ > 0 ? Finding::checking : Finding::unknown;
}

bool ModelFileDigests::isRecheckUnderWay() {
    const std::lock_guard lock(mutex_);
    return rechecks_ > 0;
}

std::optional<bool> ModelFileDigests::knownNow(const fs::path& file) {
    const auto now = ModelFileIdentity::at(file);
    if (!now) return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(file);
    if (found == known_.end() || !(found->second.identity == *now)) return std::nullopt;
    return found->second.matches;
}

void ModelFileDigests::noteHashed(const fs::path& file, const ModelFileIdentity& identity, std::string sha256) {
    const std::lock_guard lock(mutex_);
    hashed_.insert_or_assign(file, std::pair{identity, std::move(sha256)});
}

std::optional<std::string> ModelFileDigests::hashedAs(const fs::path& file, const ModelFileIdentity& identity) {
    const std::lock_guard lock(mutex_);
    const auto found = hashed_.find(file);
    if (found == hashed_.end() || !(found->second.first == identity)) return std::nullopt;
    return found->second.second;
}

// A count, not a flag, lets rechecks overlap: when one of two ends, 2 falls to 1 and a recheck
// still shows as under way. The digests must outlive this object, which keeps a reference to them.
ModelFileDigests::RecheckUnderWay::RecheckUnderWay(ModelFileDigests& digests) : digests_(digests) {
    const std::lock_guard lock(digests_.mutex_);
    ++digests_.rechecks_;
}

ModelFileDigests::RecheckUnderWay::~RecheckUnderWay() {
    const std::lock_guard lock(digests_.mutex_);
    --digests_.rechecks_;
}

void ModelFileDigests::note(const fs::path& file, const ModelFileIdentity& identity, std::string_view sha256, bool matches) {
    // The handler is copied under the lock and called after its release, so it may call back into
    // this object; the mutex is not recursive.
    std::function<void(const fs::path&)> handler;
    {
        const std::lock_guard lock(mutex_);
        known_[file] = Known{identity, std::string(sha256), matches};
        if (!matches) handler = onDiffers_;
    }
    if (handler) handler(file);
}

// Replaces the earlier handler, and an empty one ends the calls. A copy that note has already
// taken may still run after this returns.
void ModelFileDigests::onDiffers(std::function<void(const fs::path&)> handler) {
    const std::lock_guard lock(mutex_);
    onDiffers_ = std::move(handler);
}

}  // namespace quorlane
