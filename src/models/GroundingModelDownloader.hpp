#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "models/GroundingModelSpec.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "net/HTTPTransport.hpp"

namespace quorlane {

// Fetches a single-file grounding model into the models folder and tells whether it is there.
namespace GroundingModelDownloader {

// `<directory>/<diskKey>/<fileName>`; none when the row lacks either, or when either is not a
// plain file name (empty, ".", "..", or holding "/").
std::optional<std::filesystem::path> localModelURL(const GroundingModelSpec& row, const std::filesystem::path& directory);

// No unfinished download under the row's disk key, and at least half of `approxBytes` on disk
// (any byte when no size is known): for a single-file row in the model file itself, which must
// be a regular file. A row without disk key is never downloaded.
bool isDownloaded(const GroundingModelSpec& row, const std::filesystem::path& directory, std::stop_token stop = {});

// Makes sure the model of the catalogue row `id` is on disk, downloading it when it is not, and
// answers whether it is there afterwards; leftovers of earlier runs that died go first. Never
// fails otherwise: an unknown or unrunnable row, a row without download data, a transfer or file
// error and a cancellation all answer false; only a cut transfer leaves its partial file, which the
// next call resumes. A finished file is recorded as ours (`ModelDownloadLedger`). Reports
// `resolving`, the transfer's `downloading` reports, then `verifying`; nothing when the model is
// already there.
bool prepare(std::string_view id, const std::filesystem::path& directory, HTTPDownloading& transport,
             const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {});
// The same for a given row.
bool prepare(const GroundingModelSpec& row, const std::filesystem::path& directory, HTTPDownloading& transport,
             const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {});

}  // namespace GroundingModelDownloader

}  // namespace quorlane
