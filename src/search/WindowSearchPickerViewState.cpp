/*
 * Turns ranked hits into plain display data for the picker and converts that data to and from
 * JSON. make() cuts the hits to the row limit, scales the scores to percentages and has detail()
 * build the facts and highlighted texts for each row. The result holds copies, so it does not
 * depend on the index or the hits afterwards. Each toJson has a matching fromJson, and nested
 * lists and details go through the same pair of methods on their own types.
 */
#include "search/WindowSearchPickerViewState.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/Json.hpp"
#include "base/RecordJson.hpp"
#include "search/WindowSearchTabMatch.hpp"

namespace quorlane {

namespace {

// A value as a whole percentage of a total, 0...100, halves away from zero.
int pct(double value, double total) {
    // Written as a negated comparison so that a NaN total gives 0 as well; this also rules out
    // dividing by zero.
    if (!(total > 0)) return 0;
    // Negative and NaN values count as zero.
    if (!(value >= 0)) value = 0;
    // For example, 1 of 8 is 12.5 and becomes 13.
    const double quotient = std::round(value / total * 100);
    // Handles infinite and NaN quotients before the cast to int, which would be undefined for
    // them.
    if (!(quotient < 100)) return 100;
    return std::clamp(static_cast<int>(quotient), 0, 100);
}

// Drops the fraction toward zero, so 12.9 gives "12" and -0.5 gives "0".
std::string integerText(double value) {
    const double truncated = std::trunc(value);
    // The bound keeps the cast within the 64-bit range; larger, infinite and NaN values are
    // formatted as doubles instead.
    if (std::isfinite(truncated) && std::abs(truncated) < 9.0e18)
        return std::to_string(static_cast<std::int64_t>(truncated));
    return fmt::format("{}", value);
}

std::string joinSegments(const std::vector<WindowSearchSnippet::Segment>& segments, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The separator goes between segments only, so one segment is returned unchanged and an
        // empty list gives an empty string.
        if (i) out += separator;
        out += segments[i].text;
    }
    return out;
}

template <class T>
nlohmann::json encodeList(const std::vector<T>& values) {
    // Starting from an explicit array makes an empty list encode as [] and not as null.
    auto array = nlohmann::json::array();
    for (const auto& v : values) array.push_back(v.toJson());
    return array;
}

}  // namespace

std::string WindowSearchPickerViewState::Detail::fullText() const {
    return joinSegments(fullTextSegments, "");
}

std::optional<std::string> WindowSearchPickerViewState::Detail::description() const {
    // An absent description stays distinct from one that is present but has no text.
    if (!descriptionSegments) return std::nullopt;
    return joinSegments(*descriptionSegments, "");
}

std::string WindowSearchPickerViewState::Row::snippetText() const {
    return joinSegments(snippetSegments, " ");
}

// Keeps the order of the hits as given; the percentages are worked out here but nothing is sorted.
WindowSearchPickerViewState WindowSearchPickerViewState::make(const std::vector<SearchRanker::ScoredHit>& scored,
                                                              std::string_view query,
                                                              const std::set<std::uint32_t>& thumbnailIDs,
                                                              std::int64_t maxRows) {
    WindowSearchPickerViewState out;
    out.query = std::string(query);
    // The sign is tested before the cast, because a negative limit converted to an unsigned size
    // would become huge and let every hit through.
    const std::size_t kept = maxRows <= 0 ? 0 : std::min(scored.size(), static_cast<std::size_t>(maxRows));
    // Returns the query with no rows, and also guards the access to the first hit below.
    if (kept == 0) return out;

    // The maximum is searched among the kept rows only, without relying on the first hit having
    // the highest score.
    double best = scored[0].hit.score;
    for (std::size_t i = 1; i < kept; ++i) best = std::max(best, scored[i].hit.score);

    for (std::size_t i = 0; i < kept; ++i) {
        const auto& entry = scored[i].hit.entry;
        const auto& breakdown = scored[i].breakdown;
        Row row;
        row.windowID = entry.ref.windowID;
        row.appName = entry.ref.appName;
        row.title = entry.ref.title;
        // With a best score of 0.8, a hit whose fused score is 0.6 shows 75.
        row.scorePercent = pct(breakdown.fused, best);
        // The four shares are relative to this hit alone and are rounded separately, so they need
        // not add up to 100: three equal signals and a zero give 33, 33, 33 and 0.
        row.semanticPercent = pct(breakdown.semantic, breakdown.fused);
        row.exactPercent = pct(breakdown.exact, breakdown.fused);
        row.lexicalPercent = pct(breakdown.lexical, breakdown.fused);
        row.recencyPercent = pct(breakdown.recency, breakdown.fused);
        // Recognised text comes first; the description serves as the snippet source only when no
        // text was recognised, and an entry with neither yields an empty source.
        const std::string source = !entry.vurText.empty() ? entry.vurText : entry.description.value_or(std::string());
        row.snippetSegments = WindowSearchSnippet::segments(query, source, snippetLength);
        // Set only when a tab matches the query, so the field's presence tells the picker that
        // there was a match.
        if (auto tab = WindowSearchTabMatch::bestTab(query, entry.tabs)) row.matchedTabTitle = tab->title;
        // The set decides this flag, so the caller must pass the IDs of the thumbnails it will
        // really hand to the picker.
        row.hasThumbnail = thumbnailIDs.contains(entry.ref.windowID);
        if (entry.provenance) row.backendBadge = entry.provenance->shortBadge();
        // The row's own percentage is passed on, so the score fact and the row show the same
        // number.
        row.detail = detail(entry, breakdown, row.scorePercent, query);
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Facts are appended in a fixed order, which the list preserves. Facts whose source is absent are
// mostly left out, so positions in the list vary between entries and a fact is identified by its
// label.
WindowSearchPickerViewState::Detail WindowSearchPickerViewState::detail(const WindowIndexEntry& entry,
                                                                        const SearchRanker::ScoreBreakdown& breakdown,
                                                                        int scorePercent, std::string_view query) {
    const auto& ref = entry.ref;
    Detail out;
    auto fact = [&out](std::string label, std::string value) {
        out.facts.push_back(Detail::Fact{std::move(label), std::move(value)});
    };
    fact("Window", fmt::format("#{}", ref.windowID));
    fact("App", ref.appName);
    // A window without a bundle identifier shows a dash, so this fact is present for every entry.
    fact("Bundle", ref.bundleID.value_or("\u2014"));
    fact("PID", std::to_string(ref.pid));
    // Gives text such as "(10, 20)  800×600", with fractions cut off.
    fact("Geometry", "(" + integerText(ref.frame.origin.x) + ", " + integerText(ref.frame.origin.y) + ")  " +
                         integerText(ref.frame.size.width) + "\u00D7" + integerText(ref.frame.size.height));
    fact("State", std::string(ref.isOnScreen ? "on-screen" : "off-screen") + (ref.isMinimized ? " \u00B7 minimized" : ""));
    // Shows the raw fused score beside its percentage, for example "0.600  (75%)".
    fact("Score", fmt::format("{:.3f}  ({}%)", breakdown.fused, scorePercent));
    fact("Semantic", fmt::format("{:.3f}", breakdown.semantic));
    fact("Exact", fmt::format("{:.3f}", breakdown.exact));
    fact("Lexical", fmt::format("{:.3f}", breakdown.lexical));
    fact("Recency", fmt::format("{:.3f}", breakdown.recency));
    const auto views = entry.embeddings.views.size();
    // Reads "none", "1 view" or "3 views".
    fact("Embeddings", views == 0 ? std::string("none") : fmt::format("{} view{}", views, views == 1 ? "" : "s"));
    fact("Content hash", std::to_string(entry.contentHash));
    if (!entry.tabs.empty()) fact("Tabs", std::to_string(entry.tabs.size()));
    // Each of these texts can be missing on its own, so each is tested before its fact is added.
    if (entry.provenance) {
        if (auto text = entry.provenance->describeText()) fact("Describe", *text);
        if (entry.provenance->vurEngine) fact("VUR", *entry.provenance->vurEngine);
        if (auto text = entry.provenance->embedderText()) fact("Embedder", *text);
    }
    // Stage times appear one by one where they were measured; the total is added whenever the
    // metrics are not empty.
    if (entry.metrics && !entry.metrics->isEmpty()) {
        const auto& m = *entry.metrics;
        if (auto text = StageMetrics::msText(m.captureMs)) fact("Capture", *text);
        if (auto text = StageMetrics::msText(m.vurMs)) fact("VUR time", *text);
        if (auto text = StageMetrics::msText(m.describeMs)) fact("Describe time", *text);
        if (auto text = StageMetrics::msText(m.embedMs)) fact("Embed time", *text);
        fact("Evaluated in", m.totalText());
    }

    // The recognised text and the description are highlighted separately here, whereas the row's
    // snippet picks one of the two.
    out.fullTextSegments = WindowSearchSnippet::fullHighlight(query, entry.vurText);
    if (entry.description) out.descriptionSegments = WindowSearchSnippet::fullHighlight(query, *entry.description);
    for (const auto& tab : entry.tabs) out.tabTitles.push_back(tab.title);
    out.lastSeen = entry.lastSeen;
    return out;
}

// Both keys are written even when the strings are empty, because fromJson requires them.
nlohmann::json WindowSearchPickerViewState::Detail::Fact::toJson() const {
    return nlohmann::json{{"label", label}, {"value", value}};
}

std::expected<WindowSearchPickerViewState::Detail::Fact, JsonDecodeError>
WindowSearchPickerViewState::Detail::Fact::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Fact out;
    reader->required("label", out.label);
    reader->required("value", out.value);
    return reader->finish(out);
}

nlohmann::json WindowSearchPickerViewState::Detail::toJson() const {
    nlohmann::json out{{"facts", encodeList(facts)},
                       {"fullTextSegments", encodeList(fullTextSegments)},
                       {"tabTitles", tabTitles},
                       {"lastSeen", record_json::encodeTime(lastSeen)}};
    // The key is omitted and not written as null; fromJson reads it as optional.
    if (descriptionSegments) out["descriptionSegments"] = encodeList(*descriptionSegments);
    return out;
}

std::expected<WindowSearchPickerViewState::Detail, JsonDecodeError> WindowSearchPickerViewState::Detail::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Detail out;
    // The time is read through the codec that matches encodeTime and then copied into the result.
    record_json::TimeCodec lastSeen;
    reader->required("facts", out.facts);
    reader->required("fullTextSegments", out.fullTextSegments);
    readOptional(*reader, "descriptionSegments", out.descriptionSegments);
    reader->required("tabTitles", out.tabTitles);
    reader->required("lastSeen", lastSeen);
    out.lastSeen = lastSeen.time;
    // The reads above are not checked one by one; finish() decides between the value and an error.
    return reader->finish(out);
}

nlohmann::json WindowSearchPickerViewState::Row::toJson() const {
    nlohmann::json out{{"windowID", windowID},
                       {"appName", appName},
                       {"scorePercent", scorePercent},
                       {"semanticPercent", semanticPercent},
                       {"exactPercent", exactPercent},
                       {"lexicalPercent", lexicalPercent},
                       {"recencyPercent", recencyPercent},
                       {"snippetSegments", encodeList(snippetSegments)},
                       {"hasThumbnail", hasThumbnail},
                       {"detail", detail.toJson()}};
    // These three keys appear only when set, matching the readOptional calls in fromJson.
    putOptional(out, "title", title);
    putOptional(out, "matchedTabTitle", matchedTabTitle);
    putOptional(out, "backendBadge", backendBadge);
    return out;
}

std::expected<WindowSearchPickerViewState::Row, JsonDecodeError> WindowSearchPickerViewState::Row::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // Values are stored as read: percentages are not limited to 0...100 again and nothing is
    // recomputed from the detail.
    Row out;
    reader->required("windowID", out.windowID);
    reader->required("appName", out.appName);
    readOptional(*reader, "title", out.title);
    reader->required("scorePercent", out.scorePercent);
    reader->required("semanticPercent", out.semanticPercent);
    reader->required("exactPercent", out.exactPercent);
    reader->required("lexicalPercent", out.lexicalPercent);
    reader->required("recencyPercent", out.recencyPercent);
    reader->required("snippetSegments", out.snippetSegments);
    readOptional(*reader, "matchedTabTitle", out.matchedTabTitle);
    reader->required("hasThumbnail", out.hasThumbnail);
    readOptional(*reader, "backendBadge", out.backendBadge);
    reader->required("detail", out.detail);
    return reader->finish(out);
}

nlohmann::json WindowSearchPickerViewState::toJson() const {
    return nlohmann::json{{"query", query}, {"rows", encodeList(rows)}};
}

std::expected<WindowSearchPickerViewState, JsonDecodeError> WindowSearchPickerViewState::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WindowSearchPickerViewState out;
    reader->required("query", out.query);
    // Decoding the rows also decodes each row's segments and detail through their own fromJson.
    reader->required("rows", out.rows);
    return reader->finish(out);
}

}  // namespace quorlane
