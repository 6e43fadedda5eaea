/*
 * Stores a kept dictation as a small JSON object, reads it back, and builds and recognises the
 * names of its files. The words are essential when reading, while the strategy and time fall back
 * to the record's defaults.
 */
#include "dictation/KeptTakeRecord.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/Text.hpp"

namespace quorlane {

namespace {

constexpr std::string_view recordKind = "quorlane kept dictation";
constexpr std::string_view recordPrefix = "take.";
constexpr std::string_view recordSuffix = ".kept";

}  // namespace

std::optional<KeptTakeRecord> KeptTakeRecord::parse(std::string_view text) {
    // With exceptions off, malformed text yields a discarded value, which the is_object() test
    // then turns away.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || json.value("kind", std::string()) != recordKind) return std::nullopt;
    const auto words = json.find("words");
    if (words == json.end() || !words->is_string() || Text::isBlank(words->get<std::string>())) return std::nullopt;
    KeptTakeRecord record;
    record.words = words->get<std::string>();
    // A missing, non-string or unknown strategy leaves the default in place, so the words are
    // still recovered.
    if (const auto strategy = json.find("injectStrategy"); strategy != json.end() && strategy->is_string())
        record.injectStrategy = enumFromName<InjectStrategy>(strategy->get<std::string>()).value_or(record.injectStrategy);
    if (const auto at = json.find("keptAt"); at != json.end() && at->is_number_integer())
        record.keptAtMilliseconds = at->get<std::int64_t>();
    return record;
}

std::string KeptTakeRecord::text() const {
    nlohmann::json out = nlohmann::json::object();
    out["kind"] = recordKind;
    out["words"] = words;
    out["injectStrategy"] = enumName(injectStrategy);
    out["keptAt"] = keptAtMilliseconds;
    // A take is UTF-8 as transcribed; bytes that are not are replaced rather than lose the take.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Take 7 ends in ".0000000007.kept".
std::string KeptTakeRecord::fileName(std::string_view configurationKey, std::string_view run, std::uint64_t take) {
    // Padded, so that a run's takes kept in one millisecond still list in the order kept.
    return fmt::format("{}{}.{}.{:010}{}", recordPrefix, configurationKey, run, take, recordSuffix);
}

// The dot after the key stops key "a" from matching "take.ab.". The strict length test requires
// something between the two ends and stops them sharing a dot, as they would in "take.a.kept".
bool KeptTakeRecord::isRecordOf(std::string_view name, std::string_view configurationKey) {
    const std::string start = std::string(recordPrefix) + std::string(configurationKey) + ".";
    return name.size() > start.size() + recordSuffix.size() && name.starts_with(start) && name.ends_with(recordSuffix);
}

}  // namespace quorlane
