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
// The first record folder that takes a write in place's record: a state folder that cannot be
// written (root's after a sudo run) leaves the record to the runtime folder rather than keeping
// the file from a save.
std::filesystem::path writableInPlaceRecord(const std::vector<std::filesystem::path>& folders,
                                            const std::filesystem::path& file, const std::string& folderKey);
ConfigurationStoreError fromUserFileError(const UserFileError& error);
// What the person reads about values of a held change that their own newer values won over.
std::string droppedSentence(const std::vector<std::string>& dropped);

}  // namespace SettingsFileParts

}  // namespace quorlane
