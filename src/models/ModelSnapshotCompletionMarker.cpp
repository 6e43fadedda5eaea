/*
 * Builds the path of a snapshot's marker file and clears away empty markers of an earlier naming.
 * Both halves share `prefix` and `suffix`: `url` writes names with both, and `removeLegacyMarkers`
 * spares a name that has both, so the two must change together.
 */
#include "models/ModelSnapshotCompletionMarker.hpp"

#include <algorithm>
#include <string_view>

namespace quorlane::ModelSnapshotCompletionMarker {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prefix = ".quorlane-complete-";
constexpr std::string_view suffix = ".marker";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is not itself searched again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

fs::path url(const fs::path& folder, std::span<const std::string> patterns) {
    std::vector<std::string> sorted(patterns.begin(), patterns.end());
    // Sorting a copy makes the name independent of the caller's order. {"a/b", "*.json"} becomes
    // "*.json-a/b", then "all.json-a-b"; a "/" left in would split the name into folders.
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) joined += '-';
        joined += sorted[i];
    }
    replaceAll(joined, "*", "all");
    replaceAll(joined, "/", "-");
    return folder / (std::string(prefix) + joined + std::string(suffix));
}

std::expected<std::vector<fs::path>, std::error_code> removeLegacyMarkers(const fs::path& folder) {
    std::vector<fs::path> removed;
    std::error_code error;
    if (!fs::exists(folder, error)) return removed;
    fs::directory_iterator it(folder, error);
    if (error) return std::unexpected(error);
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::unexpected(error);
        const std::string name = it->path().filename().native();
        if (!name.starts_with(prefix) || name.ends_with(suffix)) continue;
        // The entry's own status is asked, so a link to an empty file is not regular and stays.
        const auto status = it->symlink_status(error);
        if (error) return std::unexpected(error);
        if (!fs::is_regular_file(status)) continue;
        const auto size = it->file_size(error);
        if (error) return std::unexpected(error);
        if (size != 0) continue;
        // `remove` answers false without an error when the file has already gone; that too is
        // reported as a failure.
        if (!fs::remove(it->path(), error) || error) return std::unexpected(error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
        removed.push_back(it->path());
    }
    // A failed increment makes the iterator equal to `end`, so the loop exits before its own check
    // and the error is caught here.
    if (error) return std::unexpected(error);
    return removed;
}

}  // namespace quorlane::ModelSnapshotCompletionMarker
