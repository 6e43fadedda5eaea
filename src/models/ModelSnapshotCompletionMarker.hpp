#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace quorlane {

// The marker file recording that a snapshot matching a set of file patterns is complete.
namespace ModelSnapshotCompletionMarker {

// ".quorlane-complete-<patterns>.marker" in `folder`: the patterns sorted, joined with "-",
// "*" written "all" and "/" written "-".
std::filesystem::path url(const std::filesystem::path& folder, std::span<const std::string> patterns);

// Removes the markers of the older form: empty regular files directly in `folder` whose names
// begin ".quorlane-complete-" without the ".marker" ending. Answers what it removed; stops at
// the first error (what was removed before stays removed). A missing folder removes nothing.
[[nodiscard]]
std::expected<std::vector<std::filesystem::path>, std::error_code> removeLegacyMarkers(const std::filesystem::path& folder);

}  // namespace ModelSnapshotCompletionMarker

}  // namespace quorlane
