/*
 * Turns a held change into JSON text and back, and lays it over the settings file as it reads now.
 * Both configurations go through ConfigurationDocument in each direction, and the person's text
 * travels under one of two keys that the writer and the reader must agree on.
 */
#include "settings/HeldChangeRecord.hpp"

#include "base/Base64.hpp"
#include "base/Json.hpp"
#include "settings/ConfigurationDocument.hpp"
#include "settings/ConfigurationMerge.hpp"

namespace quorlane {

std::optional<HeldChangeRecord> HeldChangeRecord::parse(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    // With exceptions off, a failed parse yields a discarded value, which is no object, so broken
    // text ends here too.
    if (!json.is_object() || !json.contains("before") || !json.contains("change")) return std::nullopt;
    auto before = ConfigurationDocument::read(json["before"].dump(), Configuration::defaultValue());
    auto change = ConfigurationDocument::read(json["change"].dump(), Configuration::defaultValue());
    if (!before || !change) return std::nullopt;
    std::optional<std::string> personsText;
    // Empty text counts as none, and the encoded key is tried next.
    if (const auto kept = json.find("text"); kept != json.end() && kept->is_string() && !kept->get<std::string>().empty())
        personsText = kept->get<std::string>();
    else if (const auto encoded = json.find("textBase64"); encoded != json.end() && encoded->is_string())
        if (auto bytes = base64Decoded(encoded->get<std::string>()); bytes && !bytes->empty()) personsText = std::move(*bytes);
    return HeldChangeRecord{before->configuration, change->configuration, std::move(personsText)};
}

std::string HeldChangeRecord::text(const std::filesystem::path& file) const {
    nlohmann::json out = nlohmann::json::object();
    out["file"] = file.string();
    out["before"] = nlohmann::json::parse(ConfigurationDocument::fresh(before));
    out["change"] = nlohmann::json::parse(ConfigurationDocument::fresh(change));
    if (!personsText) return out.dump(2) + "\n";
    // The person's text byte for byte: as a JSON string where it is UTF-8, else encoded.
    out["text"] = *personsText;
    // Assigning bytes that are not UTF-8 succeeds; dump is what checks them and throws.
    try {
        return out.dump(2) + "\n";
    } catch (const nlohmann::json::type_error&) {
        // Left in, the bad string would make the second dump throw as well.
        out.erase("text");
        out["textBase64"] = base64Encoded(*personsText);
        return out.dump(2) + "\n";
    }
}

HeldChangeRecord::Onto HeldChangeRecord::onto(const std::optional<Configuration>& reading) const {
    if (!reading) return Onto{change, change, {}, false};
    // Only what the person left alone since takes the change; their other edits stand.
    auto rebased = ConfigurationMerge::rebased(before, change, *reading, ConfigurationMerge::Conflicts::theirsWin);
    // `kept` is measured against `before`, so equality means no difference remains to save, as
    // when the person's newer 3 beats a change from 1 to 2.
    const bool nothingLeft = rebased.kept == before;
    return Onto{std::move(rebased.configuration), std::move(rebased.kept), std::move(rebased.dropped), nothingLeft};
}

}  // namespace quorlane
