/*
 * Finds the resource directory from the path of the running executable and reads whole files from
 * it, reporting failure as an empty path or no value.
 */
#include "appmodel/AppBundle.hpp"

#include <fstream>
#include <iterator>

namespace quorlane::AppBundle {

std::filesystem::path resourceDirectoryFor(const std::filesystem::path& executable) {
    // Worked on the text alone: /usr/bin/quorlane gives /usr/bin/../share/quorlane, which
    // normalizes to /usr/share/quorlane.
    return (executable.parent_path() / ".." / "share" / "quorlane").lexically_normal();
}

std::filesystem::path resourceDirectory() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || executable.empty()) return {};
    return resourceDirectoryFor(executable);
}

std::optional<std::string> readResource(const std::filesystem::path& directory, std::string_view name,
                                        std::size_t maximumBytes) {
    // An empty directory would leave just the name, which would be looked up in the working
    // directory.
    if (directory.empty()) return std::nullopt;
    const auto path = directory / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before reading, so an oversized file is never loaded; exactly maximumBytes still
    // passes.
    if (ec || size > maximumBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace quorlane::AppBundle
