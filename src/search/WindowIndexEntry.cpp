/*
 * Builds a bare entry for a window known only from its listing, converts entries to and from JSON,
 * and hashes entries and search hits. The folded text is not part of the JSON; a decoded entry
 * gets it when WindowIndex::upsert stores it.
 */
#include "search/WindowIndexEntry.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/RecordJson.hpp"
#include "search/WindowIndex.hpp"

namespace quorlane {

WindowIndexEntry WindowIndexEntry::metadataOnly(const WindowInfo& ref, WallTime now) {
    WindowIndexEntry out;
    out.ref = ref;
    out.lastSeen = now;
    // Hashes the listing with no text, description or tabs, as the new entry has none, so a diff
    // in the same run against the same listing finds it unchanged.
    out.contentHash = WindowIndex::contentHash(ref, "", std::nullopt, {});
    return out;
}

nlohmann::json WindowIndexEntry::toJson() const {
    auto tabArray = nlohmann::json::array();
    for (const auto& tab : tabs) tabArray.push_back(tab.toJson());
    nlohmann::json out{
        {"ref", ref.toJson()},
        {"vurText", vurText},
        {"embeddings", embeddings.toJson()},
        {"lastSeen", record_json::encodeTime(lastSeen)},
        {"contentHash", contentHash},
        {"tabs", std::move(tabArray)},
    };
    // The three optional keys are left out when absent and not written as null.
    if (description) out["description"] = *description;
    if (metrics) out["metrics"] = metrics->toJson();
    if (provenance) out["provenance"] = provenance->toJson();
    return out;
}

std::expected<WindowIndexEntry, JsonDecodeError> WindowIndexEntry::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WindowIndexEntry out;
    record_json::TimeCodec lastSeen;
    reader->required("ref", out.ref);
    reader->required("vurText", out.vurText);
    readOptional(*reader, "description", out.description);
    reader->strict("embeddings", out.embeddings);
    reader->required("lastSeen", lastSeen);
    // Taken over as stored. The hash is seeded per run, so one written by an earlier run will not
    // match in WindowIndex::diff, and the window is classified as changed.
    reader->required("contentHash", out.contentHash);
    reader->strict("tabs", out.tabs);
    readOptional(*reader, "metrics", out.metrics);
    readOptional(*reader, "provenance", out.provenance);
    // The time is read through its codec and must be copied over before finish takes `out`.
    out.lastSeen = lastSeen.time;
    return reader->finish(out);
}

}  // namespace quorlane

// Leaves out the folded text, so an entry hashes the same before and after it is prepared.
std::size_t std::hash<quorlane::WindowIndexEntry>::operator()(const quorlane::WindowIndexEntry& value) const noexcept {
    using namespace quorlane;
    std::size_t seed = std::hash<WindowInfo>{}(value.ref);
    hashValue(seed, value.vurText);
    hashValue(seed, value.description);
    hashValue(seed, value.embeddings);
    hashValue(seed, value.lastSeen.time_since_epoch().count());
    hashValue(seed, value.contentHash);
    // The number of tabs goes in ahead of the tabs themselves, so the length of the list counts
    // too.
    hashCombine(seed, value.tabs.size());
    for (const auto& tab : value.tabs) hashValue(seed, tab);
    hashValue(seed, value.metrics);
    hashValue(seed, value.provenance);
    return seed;
}

std::size_t std::hash<quorlane::SearchHit>::operator()(const quorlane::SearchHit& value) const noexcept {
    std::size_t seed = std::hash<quorlane::WindowIndexEntry>{}(value.entry);
    quorlane::hashCombine(seed, quorlane::hashDouble(value.score));
    return seed;
}
