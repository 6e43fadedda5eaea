#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/JsonFwd.hpp"
#include "transcript/TranscriptTransformConfiguration.hpp"

namespace quorlane {

// The file in which a set of transforms is exported and imported:
// {"version": 1, "configuration": {...}}.
struct TranscriptVocabularyDocument {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::size_t maximumBytes = 2'000'000;

    enum class DocumentError {
        tooLarge,            // more than maximumBytes
        unsupportedVersion,  // a version other than 1
    };
    // A document refusal, or why the JSON did not decode.
    using ReadError = std::variant<DocumentError, JsonDecodeError>;

    std::int64_t version = currentVersion;
    TranscriptTransformConfiguration configuration;

    TranscriptVocabularyDocument() = default;
    // A version-1 document of the validated configuration, ready to export.
    explicit TranscriptVocabularyDocument(const TranscriptTransformConfiguration& exported);

    // The validated transforms of a document file's bytes. Data over the size limit is refused
    // before it is parsed.
    [[nodiscard]] static std::expected<TranscriptTransformConfiguration, ReadError> read(std::string_view bytes);
    // Compact JSON bytes for the export file.
    std::string encoded() const;

    nlohmann::json toJson() const;
    // "version" and "configuration" are required. Does not check the version or validate.
    [[nodiscard]]
    static std::expected<TranscriptVocabularyDocument, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const TranscriptVocabularyDocument&) const = default;
};

// One line for the import's error message and logs.
std::string describe(const TranscriptVocabularyDocument::ReadError& error);

}  // namespace quorlane
