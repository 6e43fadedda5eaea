/*
 * Keeps leases, take holds and deletion marks in maps under one mutex, so that checking for a
 * conflict and recording the new token is one step. acquire() refuses a family marked for
 * deletion, and beginDeletion() refuses one with a lease or a hold. Marking comes first and
 * retiring the engines second, outside the lock; the mark stays until endDeletion() gets the
 * matching token.
 */
#include "dictation/SpeechModelResourceRegistry.hpp"

#include <algorithm>
#include <vector>

#include "dictation/ManagedTranscriber.hpp"

namespace quorlane {

std::shared_ptr<SpeechModelResourceRegistry> SpeechModelResourceRegistry::shared() {
    static const auto registry = std::make_shared<SpeechModelResourceRegistry>();
    return registry;
}

std::optional<UUID> SpeechModelResourceRegistry::acquire(std::string_view key,
                                                         const std::shared_ptr<ManagedTranscriber>& resource) {
    std::lock_guard lock(mutex_);
    if (deletions_.contains(key)) return std::nullopt;
    auto it = resources_.find(key);
    if (it == resources_.end()) it = resources_.emplace(std::string(key), Holders{}).first;
    // Dead engines are pruned on each lease, which keeps the map from growing as engines come and
    // go.
    std::erase_if(it->second, [](const auto& entry) { return entry.second.expired(); });
    // The raw address is only a key and is not dereferenced. A new engine at the address of a dead
    // one replaces its stale entry. A null resource still gets a lease but is not remembered.
    if (resource) it->second.insert_or_assign(resource.get(), resource);
    const UUID token = UUID::random();
    operations_.emplace(token, std::string(key));
    return token;
}

void SpeechModelResourceRegistry::release(const UUID& token) {
    std::lock_guard lock(mutex_);
    operations_.erase(token);
}

std::optional<UUID> SpeechModelResourceRegistry::beginDeletion(std::string_view key) {
    // Strong references, so that no engine is destroyed between leaving the lock and being
    // retired.
    std::vector<std::shared_ptr<ManagedTranscriber>> live;
    UUID token;
    {
        std::lock_guard lock(mutex_);
        if (deletions_.contains(key)) return std::nullopt;
        // Leases and holds both map a token to a family key, so one test serves both maps.
        const auto onKey = [&](const auto& entry) { return entry.second == key; };
        if (std::ranges::any_of(operations_, onKey) || std::ranges::any_of(takeHolds_, onKey)) return std::nullopt;
        token = UUID::random();
        deletions_.emplace(std::string(key), token);
        if (auto it = resources_.find(key); it != resources_.end())
            for (const auto& [identity, weak] : it->second)
                if (auto resource = weak.lock()) live.push_back(std::move(resource));
    }
    // The key is marked: no new lease of the family can start while each engine is retired.
    for (const auto& resource : live) {
        // An engine that refuses cancels the deletion: the mark is withdrawn, if it is still this
        // one, and leases are possible again.
        if (!resource->retireForDeletion()) {
            std::lock_guard lock(mutex_);
            if (auto it = deletions_.find(key); it != deletions_.end() && it->second == token) deletions_.erase(it);
            return std::nullopt;
        }
    }
    return token;
}

void SpeechModelResourceRegistry::endDeletion(std::string_view key, const UUID& token) {
    std::lock_guard lock(mutex_);
    // The token is compared so that a late call from an earlier deletion cannot lift the mark of a
    // newer one on the same key.
    if (auto it = deletions_.find(key); it != deletions_.end() && it->second == token) deletions_.erase(it);
}

// Unlike acquire(), this does not look at the deletion marks and always gives a token; it holds
// off only deletions that begin afterwards.
UUID SpeechModelResourceRegistry::holdForTake(std::string_view key) {
    std::lock_guard lock(mutex_);
    const UUID token = UUID::random();
    takeHolds_.emplace(token, std::string(key));
    return token;
}

void SpeechModelResourceRegistry::releaseTakeHold(const UUID& token) {
    std::lock_guard lock(mutex_);
    takeHolds_.erase(token);
}

bool SpeechModelResourceRegistry::heldByTake(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(takeHolds_, [&](const auto& hold) { return hold.second == key; });
}

std::size_t SpeechModelResourceRegistry::rememberedResourceCount(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(key);
    // Counts entries without pruning, so dead engines are included until the next lease on the
    // key.
    return it == resources_.end() ? 0 : it->second.size();
}

std::size_t SpeechModelResourceRegistry::operationCount() const {
    std::lock_guard lock(mutex_);
    return operations_.size();
}

}  // namespace quorlane
