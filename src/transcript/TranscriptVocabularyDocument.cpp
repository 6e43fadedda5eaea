/*
 * Wraps a transform configuration in a versioned JSON document and reads one back. Reading checks
 * the size, parses, decodes strictly, checks the version and validates, and the first step to fail
 * decides the error returned.
 */
#include "transcript/TranscriptVocabularyDocument.hpp"

#include "base/Json.hpp"

namespace quorlane {

TranscriptVocabularyDocument::TranscriptVocabularyDocument(const TranscriptTransformConfiguration& exported)
    : version(currentVersion), configuration(exported.validated()) {}

std::expected<TranscriptTransformConfiguration, TranscriptVocabularyDocument::ReadError>
TranscriptVocabularyDocument::read(std::string_view bytes) {
    if (bytes.size() > maximumBytes) return std::unexpected(DocumentError::tooLarge);
    auto json = parseJson(bytes);
    if (!json) return std::unexpected(json.error());
    auto document = fromJson(*json);
    if (!document) return std::unexpected(document.error());
    // The version is checked after the full decode, so a file of another version whose
    // configuration does not decode reports the decoding error instead.
    if (document->version != currentVersion) return std::unexpected(DocumentError::unsupportedVersion);
    // Rules beyond the limits are cut down, not refused: an import of 300 replacements succeeds
    // with at most 256.
    return document->configuration.validated();
}

// Writes the members as they stand. The bounds come from the exporting constructor, so a document
// filled in by hand is not validated here.
std::string TranscriptVocabularyDocument::encoded() const { return dumpJson(toJson()); }

nlohmann::json TranscriptVocabularyDocument::toJson() const {
    return nlohmann::json{{"version", version}, {"configuration", configuration.toJson()}};
}

std::expected<TranscriptVocabularyDocument, JsonDecodeError> TranscriptVocabularyDocument::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TranscriptVocabularyDocument out;
    reader->required("version", out.version);
    // The configuration is looked at only once the version has been read, so a bad version is the
    // error reported when both are wrong.
    if (!reader->error()) {
        if (const auto* configuration = reader->find("configuration")) {
            auto decoded = TranscriptTransformConfiguration::fromStrictJson(*configuration);
            if (decoded) out.configuration = std::move(*decoded);
            else reader->fail(decoded.error().within("configuration"));
        } else {
            reader->required("configuration", out.configuration);  // reports the missing key
        }
    }
    return reader->finish(std::move(out));
}

std::string describe(const TranscriptVocabularyDocument::ReadError& error) {
    if (const auto* document = std::get_if<TranscriptVocabularyDocument::DocumentError>(&error)) {
        switch (*document) {
            case TranscriptVocabularyDocument::DocumentError::tooLarge: return "the file is larger than 2,000,000 bytes";
            case TranscriptVocabularyDocument::DocumentError::unsupportedVersion: return "unsupported vocabulary version";
        }
    }
    if (const auto* decoding = std::get_if<JsonDecodeError>(&error)) return decoding->describe();
    // Both alternatives return above; this covers a variant left without a value.
    return {};
}

}  // namespace quorlane
