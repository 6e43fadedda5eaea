#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/UUID.hpp"

namespace quorlane {

class ManagedTranscriber;

// Keeps the deletion of speech model files away from running engines. Every operation of a
// managed on-device engine holds a lease under its model-family key ("whisper", "parakeet",
// "nemotron"); a deletion of a family starts only when none runs, unloads every live engine of
// the family and refuses new leases until it ends. Engines are remembered weakly.
//
// Thread-safe. It never calls an engine while holding its lock.
class SpeechModelResourceRegistry {
public:
    SpeechModelResourceRegistry() = default;
    SpeechModelResourceRegistry(const SpeechModelResourceRegistry&) = delete;
    SpeechModelResourceRegistry& operator=(const SpeechModelResourceRegistry&) = delete;

    // The process-wide registry, shared by the engine factory's engines and model deletion.
    static std::shared_ptr<SpeechModelResourceRegistry> shared();

    // A lease token for one operation; none while a deletion of `key` is in progress.
    std::optional<UUID> acquire(std::string_view key, const std::shared_ptr<ManagedTranscriber>& resource);
    // Ends the operation of a lease.
    void release(const UUID& token);

    // A deletion token, or none when an operation of `key` runs, another deletion of it is in
    // progress, or an engine of the family turned busy while being retired (then nothing stays
    // marked). Blocks while each engine unloads.
    std::optional<UUID> beginDeletion(std::string_view key);
    // Ends the deletion begun with `token`; another token changes nothing.
    void endDeletion(std::string_view key, const UUID& token);

    // A take that records holds its engine's family as a transcription does, from its start until
    // it has ended: no deletion starts meanwhile, so its release never finds the files gone (and
    // never fetches them again unasked). Engines' own leases are not refused by it.
    UUID holdForTake(std::string_view key);
    void releaseTakeHold(const UUID& token);
    // Whether a take holds `key` now (says why a deletion was refused).
    bool heldByTake(std::string_view key) const;

    // Live and dead engines remembered under `key`, and running operations (diagnostics, tests).
    std::size_t rememberedResourceCount(std::string_view key) const;
    std::size_t operationCount() const;

private:
    using Holders = std::map<const ManagedTranscriber*, std::weak_ptr<ManagedTranscriber>>;

    mutable std::mutex mutex_;
    std::map<std::string, Holders, std::less<>> resources_;
    std::unordered_map<UUID, std::string> operations_;
    std::unordered_map<UUID, std::string> takeHolds_;
    std::map<std::string, UUID, std::less<>> deletions_;
};

}  // namespace quorlane
