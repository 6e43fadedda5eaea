#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/UserFile.hpp"
#include "settings/ConfigurationStoring.hpp"

namespace quorlane {

// What the configuration store's files share: the file's limits, where a write lands, and the
// words for what went wrong.
namespace SettingsFileParts {

// Far above any real settings file; a larger one is treated as unreadable rather than loaded.
inline constexpr std::size_t maximumFileBytes = 64 << 20;

bool isMissing(int err);
// The file a write of config.json lands in: through its links, a dangling one included.
std::filesystem::path landingPath(const std::filesystem::path& file);
// Whether the file was changed so recently that an editor may still be writing it.
bool changedJustNow(const std::filesystem::path& path);
// Where a write in place may keep the file's text first, in the record folders' order: the first
// that takes it does (a state folder root owns after a sudo run, or a full one, leaves it to the
// runtime folder). Names only: the folders are touched by a write in place alone, never by a
// save that renames.
std::vector<std::filesystem::path> inPlaceRecords(const std::vector<std::filesystem::path>& folders,
                                                  const std::filesystem::path& file, const std::string& folderKey);
ConfigurationStoreError fromUserFileError(const UserFileError& error);
// What the person reads about values of a held change that their own newer values won over.
std::string droppedSentence(const std::vector<std::string>& dropped);

}  // namespace SettingsFileParts

}  // namespace quorlane
