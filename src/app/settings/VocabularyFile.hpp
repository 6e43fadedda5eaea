#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "transcript/TranscriptTransformConfiguration.hpp"

namespace quorlane {

// Reading and writing vocabulary files for the transforms editor. Imports read regular files
// only and never more than one byte past the document limit, so a folder, a device or a huge
// file is refused with its own message and nothing else changes.
namespace VocabularyFile {

inline constexpr std::string_view importFailed = "Could not import this vocabulary file or version.";
inline constexpr std::string_view notAFile = "Could not import: the chosen item is a folder, not a file.";
inline constexpr std::string_view notRegular = "Could not import: only regular files can be read.";
inline constexpr std::string_view tooLarge = "Could not import: the file is larger than 2,000,000 bytes.";
inline constexpr std::string_view unreadable = "Could not import: the file cannot be read.";

// The validated transforms of the file, or the message to show.
[[nodiscard]] std::expected<TranscriptTransformConfiguration, std::string> read(const std::filesystem::path& file);
// The export bytes of a working copy (compact JSON of a version-1 document).
std::string encoded(const TranscriptTransformConfiguration& configuration);
// Writes the export bytes to `file` as the person's own file (UserFile: through a link, keeping
// hard links, mode, owner and attributes); the message to show when it fails, with the reason.
[[nodiscard]]
std::expected<void, std::string> write(const std::filesystem::path& file, const TranscriptTransformConfiguration& configuration);

}  // namespace VocabularyFile

}  // namespace quorlane
