/*
 * Lists which required paths a model directory lacks, testing each one on disk. File system errors
 * go into an error code rather than an exception, and count as missing.
 */
#include "dictation/ModelComponentPresence.hpp"

#include <string_view>
#include <system_error>

namespace quorlane {

namespace {

// Compares whole segments, so "a/../b" and "a/.." are refused while "..a" passes. The <= lets the
// last segment be checked and ends the loop after it.
bool climbsOut(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool isUsable(const std::string& relative, const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    if (relative.starts_with('/') || climbsOut(relative)) return false;
    std::error_code ec;
    const fs::path path = directory / fs::path(relative);
    auto status = fs::symlink_status(path, ec);
    if (ec) return false;
    // A file that links to the person's own copy is read through the link, and so is there.
    if (fs::is_symlink(status)) {
        // Only a link to a regular file is accepted, and its target must still pass the size test
        // below; a dangling link or one to a directory counts as missing.
        status = fs::status(path, ec);
        if (ec || !fs::is_regular_file(status)) return false;
    }
    if (fs::is_directory(status)) {
        fs::directory_iterator it(path, ec);
        return !ec && it != fs::directory_iterator();
    }
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(path, ec);
        return !ec && size > 0;
    }
    return false;
}

}  // namespace

std::vector<std::string> ModelComponentPresence::missing(const std::set<std::string>& requiredPaths,
                                                         const std::filesystem::path& directory) {
    std::vector<std::string> out;
    for (const auto& path : requiredPaths)  // a std::set is already in ascending order
        if (!isUsable(path, directory)) out.push_back(path);
    return out;
}

}  // namespace quorlane
