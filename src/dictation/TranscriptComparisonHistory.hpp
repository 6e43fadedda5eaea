#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dictation/SpeechToTextConfiguration.hpp"
#include "dictation/TranscriptComparisonSnapshot.hpp"

namespace quorlane {

// Keeps the latest comparison of two or more transcript groups so the user can review it later.
// A plain value: its owner changes it on one thread. `Configuration` is the dictation settings value
// (with its `transcriptProcessing` section).
template <ComparisonConfiguration Configuration>
class BasicTranscriptComparisonHistory {
public:
    using Snapshot = BasicTranscriptComparisonSnapshot<Configuration>;
    using ProcessingConfiguration = typename Snapshot::ProcessingConfiguration;

    const std::optional<Snapshot>& latest() const { return latest_; }

    // Replaces the latest snapshot with a new comparison; fewer than two groups change nothing.
    void record(std::vector<TranscriptGroup> groups, std::vector<SpeechToTextBackend> missingBackends,
                std::optional<std::int32_t> sourceProcessIdentifier, Configuration configuration, WallTime now) {
        if (groups.size() < 2) return;
        latest_.emplace(UUID::random(), std::move(groups), std::move(missingBackends), sourceProcessIdentifier,
                        std::move(configuration), now);
    }

    // Stores the user's choice for the comparison `id`; a result that does not fit the latest
    // snapshot (another comparison, an index out of range, a text count that differs) is ignored.
    void rememberInteraction(const UUID& id, int selectedIndex, std::vector<std::string> candidateTexts,
                             std::set<int> editedIndices, const ProcessingConfiguration& processingConfiguration) {
        if (!latest_ || latest_->id != id) return;
        const auto groupCount = static_cast<std::int64_t>(latest_->groups.size());
        if (selectedIndex < 0 || selectedIndex >= groupCount) return;
        if (static_cast<std::int64_t>(candidateTexts.size()) != groupCount) return;
        for (const int index : editedIndices)
            if (index < 0 || index >= groupCount) return;
        latest_->candidateTexts = std::move(candidateTexts);
        latest_->editedIndices = std::move(editedIndices);
        latest_->selectedIndex = selectedIndex;
        latest_->configuration.transcriptProcessing = processingConfiguration.validated();
    }

    void clear() { latest_.reset(); }

    bool operator==(const BasicTranscriptComparisonHistory&) const = default;

private:
    std::optional<Snapshot> latest_;
};

using TranscriptComparisonHistory = BasicTranscriptComparisonHistory<SpeechToTextConfiguration>;

}  // namespace quorlane
