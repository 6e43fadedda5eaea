#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// The application's resources, found relative to the executable: <prefix>/bin/quorlane reads
// <prefix>/share/quorlane/, installed or in the build tree alike.
namespace AppBundle {

std::filesystem::path resourceDirectoryFor(const std::filesystem::path& executable);
// resourceDirectoryFor() of the running executable; empty when it cannot be found.
std::filesystem::path resourceDirectory();

// The bytes of a resource file in `directory`; none when it is missing, unreadable, not a
// regular file or larger than `maximumBytes`.
std::optional<std::string> readResource(const std::filesystem::path& directory, std::string_view name,
                                        std::size_t maximumBytes = 1 << 20);

}  // namespace AppBundle

}  // namespace quorlane
