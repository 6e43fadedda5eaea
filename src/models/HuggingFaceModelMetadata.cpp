/*
 * Turns the Hub's JSON model records into HuggingFaceModelMetadata values. Each object decoder
 * opens a JsonObjectReader on its value, pulls its keys through it, and ends either with finish,
 * which yields the filled value or an error, or by collapsing to nullopt. That choice sets how far
 * a malformed key reaches: errors in the record's own strict fields fail the record, while those
 * inside "config" and "safetensors" stop at the nested object. Search replies enter through
 * listFromJson, and both date fields go through parseDate.
 */
#include "models/HuggingFaceModelMetadata.hpp"

#include "base/DateText.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

using Metadata = HuggingFaceModelMetadata;

[[nodiscard]]
std::expected<Metadata::Configuration::Quantization, JsonDecodeError> decodeQuantization(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Metadata::Configuration::Quantization out;
    readOptional(*reader, "bits", out.bits);
    return reader->finish(out);
}

// Swallows the decode error, so a quantization that is not an object or has a wrongly typed "bits"
// leaves the rest of the configuration standing. An object without "bits" still gives an engaged
// value with empty bits, so callers have to test both levels.
std::optional<Metadata::Configuration::Quantization> optionalQuantization(const JsonObjectReader& reader,
                                                                          std::string_view key) {
    const auto* value = reader.find(key);
    if (value == nullptr) return std::nullopt;
    auto decoded = decodeQuantization(*value);
    if (!decoded) return std::nullopt;
    return *decoded;
}

std::optional<Metadata::Configuration> decodeConfiguration(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::nullopt;
    Metadata::Configuration out;
    readOptional(*reader, "model_type", out.modelType);
    // Tested before the forgiving reads below, so that a wrongly typed "model_type" is what drops
    // the configuration and a malformed list or quantization does not.
    if (reader->error()) return std::nullopt;
    reader->tolerant("architectures", out.architectures);
    out.quantization = optionalQuantization(*reader, "quantization");
    out.quantizationConfig = optionalQuantization(*reader, "quantization_config");
    return out;
}

std::optional<Metadata::SafeTensors> decodeSafeTensors(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::nullopt;
    Metadata::SafeTensors out;
    readOptional(*reader, "total", out.total);
    if (const auto* parameters = reader->find("parameters")) {
        // A "parameters" value of another type, or a single count that is not an integer, drops
        // the whole summary, including a total that was already read.
        if (!parameters->is_object()) return std::nullopt;
        std::map<std::string, std::int64_t> counts;
        for (const auto& [name, count] : parameters->items()) {
            auto decoded = decodeJson<std::int64_t>(count);
            if (!decoded) return std::nullopt;
            counts.emplace(name, *decoded);
        }
        out.parameters = std::move(counts);
    }
    // An error from "total" is looked at only here, so a wrongly typed total also discards the
    // counts collected above.
    if (reader->error()) return std::nullopt;
    return out;
}

// A date key: a text that does not parse reads as absent, anything but a text fails the record.
void readDate(JsonObjectReader& reader, std::string_view key, std::optional<WallTime>& out) {
    std::optional<std::string> text;
    // A wrong type leaves its error in the reader, where the record's closing finish picks it up;
    // a bad date text leaves no error and only keeps `out` empty.
    readOptional(reader, key, text);
    if (text) out = Metadata::parseDate(*text);
}

// Absent keys and values that are neither boolean nor text read as not gated. A text counts as
// gated unless it is empty or "false" in any letter case: "manual" gives true, "False" gives
// false.
bool gatedFlag(const JsonObjectReader& reader) {
    const auto* value = reader.find("gated");
    if (value == nullptr) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (!value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    return !text.empty() && Text::lowercased(text) != "false";
}

}  // namespace

std::expected<Metadata::Sibling, JsonDecodeError> Metadata::Sibling::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Sibling out;
    // The name is the one key a file must have; without it the file fails, and a list read with
    // tolerant then comes back empty.
    reader->required("rfilename", out.fileName);
    readOptional(*reader, "size", out.size);
    return reader->finish(out);
}

std::expected<Metadata, JsonDecodeError> Metadata::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Metadata out;
    reader->required("id", out.id);
    readOptional(*reader, "pipeline_tag", out.pipelineTag);
    reader->tolerant("tags", out.tags);
    readOptional(*reader, "private", out.privateModel);
    readOptional(*reader, "disabled", out.disabled);
    readOptional(*reader, "usedStorage", out.usedStorage);
    // The nested decoders return nullopt instead of putting an error into this reader, so a broken
    // object costs the field and not the record.
    if (const auto* config = reader->find("config")) out.config = decodeConfiguration(*config);
    if (const auto* safetensors = reader->find("safetensors")) out.safetensors = decodeSafeTensors(*safetensors);
    reader->tolerant("siblings", out.siblings);
    readDate(*reader, "createdAt", out.createdAt);
    readDate(*reader, "lastModified", out.lastModified);
    readOptional(*reader, "downloads", out.downloads);
    readOptional(*reader, "likes", out.likes);
    out.isGated = gatedFlag(*reader);
    // Errors gathered by required, readOptional and readDate come out here, so a filled record
    // must leave through finish and not by returning `out` directly.
    return reader->finish(out);
}

std::expected<std::vector<Metadata>, JsonDecodeError> Metadata::listFromJson(const nlohmann::json& value) {
    return decodeJson<std::vector<Metadata>>(value);
}

// Cuts the fraction out, parses the rest as a plain date-time and adds the fraction back.
// "2024-05-01T10:00:00.123Z" is parsed as "2024-05-01T10:00:00Z" plus 123000000 nanoseconds.
// Appending everything after the digits keeps the zone.
std::optional<WallTime> Metadata::parseDate(std::string_view text) {
    // The seconds end at offset 19; a fraction, when present, sits between them and the zone.
    constexpr std::size_t fractionAt = 19;
    if (text.size() > fractionAt && text[fractionAt] == '.') {
        std::size_t end = fractionAt + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // A dot without a digit behind it, as in "10:00:00.Z", is no valid fraction.
        if (end == fractionAt + 1) return std::nullopt;
        std::string whole(text.substr(0, fractionAt));
        whole.append(text.substr(end));
        auto seconds = DateText::parseInternetDateTime(whole);
        if (!seconds) return std::nullopt;
        // Nanoseconds from the first nine digits.
        std::int64_t nanoseconds = 0;
        std::size_t used = 0;
        for (std::size_t i = fractionAt + 1; i < end && used < 9; ++i, ++used) nanoseconds = nanoseconds * 10 + (text[i] - '0');
        // Pads short fractions to nine digits: ".5" leaves 5 with one digit used, and eight more
        // factors of ten make 500000000. Digits past the ninth were not read, so a long fraction
        // cannot overflow.
        for (; used < 9; ++used) nanoseconds *= 10;
        return *seconds + std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(nanoseconds));
    }
    return DateText::parseInternetDateTime(text);
}

}  // namespace quorlane
