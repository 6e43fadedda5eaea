#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/JsonFwd.hpp"
#include "search/AnalysisProvenance.hpp"
#include "search/FoldedEntryText.hpp"
#include "search/StageMetrics.hpp"
#include "search/TabInfo.hpp"
#include "search/WindowEmbeddings.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// What the window index keeps for one window. Whoever changes ref, vurText, description or tabs
// recomputes contentHash over the new values (WindowIndex::contentHash).
struct WindowIndexEntry {
    WindowInfo ref;
    // Recognised lines joined with a line feed; empty when the window was not read.
    std::string vurText;
    std::optional<std::string> description;
    WindowEmbeddings embeddings;
    WallTime lastSeen{};
    // Meaningful only within one run of the program.
    std::int64_t contentHash = 0;
    std::vector<TabInfo> tabs;
    std::optional<StageMetrics> metrics;
    std::optional<AnalysisProvenance> provenance;
    // Filled by the index as it stores the entry; the ranker folds the texts itself when this is
    // missing or was made for another content hash.
    FoldedEntryTextCache folded;

    std::uint32_t id() const { return ref.windowID; }

    // The entry stored for a window that was not read: no text, no vectors, no tabs.
    static WindowIndexEntry metadataOnly(const WindowInfo& ref, WallTime now);

    // "ref", "vurText", "lastSeen" and "contentHash" are required; "embeddings" and "tabs" are
    // always written, the three optionals only when present. "lastSeen" is in seconds since the
    // Unix epoch.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WindowIndexEntry, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WindowIndexEntry&) const = default;
};

// One ranked result: an entry and the ranker's fused score.
struct SearchHit {
    WindowIndexEntry entry;
    double score = 0;

    std::uint32_t id() const { return entry.ref.windowID; }
    bool operator==(const SearchHit&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowIndexEntry> {
    std::size_t operator()(const quorlane::WindowIndexEntry& value) const noexcept;
};

template <>
struct std::hash<quorlane::SearchHit> {
    std::size_t operator()(const quorlane::SearchHit& value) const noexcept;
};
