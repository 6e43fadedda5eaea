#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/FolderLook.hpp"

namespace quorlane {

// The models folder: the one place model files live, whoever fetched them (our own downloader,
// a model-hub client, a speech engine's runtime).
namespace ModelStorage {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// $XDG_DATA_HOME/quorlane/models, or ~/.local/share/quorlane/models when XDG_DATA_HOME is unset,
// empty or relative. Computed afresh on every call.
std::filesystem::path directory();
std::filesystem::path directory(const EnvironmentLookup& environment);

// How long a look at the models folder may take before its caller goes on without the answer:
// a healthy disk answers a stat or a small listing well within it.
inline constexpr std::chrono::milliseconds folderLookLimit{250};
// A look at the models folder under that limit (a disk that stopped answering holds no caller);
// its copies share what they know of the folder's answers.
FolderLook folderLook();

// Run once at launch, before any engine or hub client reads the environment: points HF_HOME at
// the folder and creates it (a failure is ignored; writers create what they need; run as root,
// the folders it makes are their folder owner's), waiting at most `createLimit` for the disk.
// XDG_CACHE_HOME is left alone, since every other library on the desktop would follow it.
// False when the folder did not answer in time (its making goes on without the launch).
inline constexpr std::chrono::milliseconds createLimit{1000};
bool bootstrapCacheEnvironment();
// Points HF_HOME at the folder and creates nothing: for launches that only answer a question.
void pointCacheEnvironment();

// Bytes of the regular files below the folder; links are not followed. 0 when it cannot be read.
std::int64_t directorySizeBytes();

// A size as the desktop's file manager writes it, in SI units (1 kB = 1,000 bytes): "999 B",
// "1.5 kB", "52.4 MB", "714 MB", "3.5 GB". The one size text of the program.
std::string humanSize(std::int64_t bytes);

}  // namespace ModelStorage

}  // namespace quorlane
