#include "models/GroundingModelDownloader.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "models/DiskProbe.hpp"
#include "models/GroundingModelCatalog.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/ModelFolderDoor.hpp"

namespace quorlane::GroundingModelDownloader {

namespace fs = std::filesystem;

namespace {


// Catalogue values become path pieces: each must stay one name inside its folder.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

ModelDownloadProgress phaseOnly(ModelDownloadProgress::Phase phase, std::optional<double> fraction = std::nullopt) {
    return ModelDownloadProgress(phase, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

std::optional<fs::path> localModelURL(const GroundingModelSpec& row, const fs::path& directory) {
    if (!row.diskKey || !row.fileName || !isPlainName(*row.diskKey) || !isPlainName(*row.fileName)) return std::nullopt;
    return directory / *row.diskKey / *row.fileName;
}

bool isDownloaded(const GroundingModelSpec& row, const fs::path& directory, std::stop_token stop) {
    if (!row.diskKey) return false;
    const ModelDiskLocator::Folder folder(directory);
    const auto target = localModelURL(row, directory);
    if (!target) return DiskProbe::isDownloaded(*row.diskKey, row.approxBytes, folder, stop);
    // A single-file model is its file: what else lies in its folder (a ".partial" of a transfer
    // that never finished) does not count towards it.
    if (folder.hasIncompleteBlob(*row.diskKey, stop)) return false;
    std::error_code error;
    const auto status = fs::symlink_status(*target, error);
    if (error || !fs::is_regular_file(status)) return false;
    const auto bytes = fs::file_size(*target, error);
    if (error) return false;
    return meetsDownloadedRule(static_cast<std::int64_t>(bytes), false, row.approxBytes);
}

bool prepare(std::string_view id, const fs::path& directory, HTTPDownloading& transport,
             const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    const auto* row = GroundingModelCatalog::spec(id);
    return row != nullptr && prepare(*row, directory, transport, onProgress, stop);
}

bool prepare(const GroundingModelSpec& row, const fs::path& directory, HTTPDownloading& transport,
             const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    if (!row.runtimeSupported || !row.downloadURL) return false;
    const auto target = localModelURL(row, directory);
    if (!target) return false;
    // Nothing is written into a linked folder, nor over a file not proved ours.
    if (const auto linked = ModelFolderDoor::linkedFolder(directory, *target)) {
        onProgress.reportFailure("The model's folder " + linked->string() +
                                 " is a link to another folder, which Quorlane never writes into.");
        return false;
    }
    fs::path partial = *target;
    partial += ".partial";
    // Leftovers of an earlier run that died would make the finished model look unfinished.
    ::unlink(partial.c_str());
    LiveModelFileDownloader::removeLeftovers(partial);
    if (isDownloaded(row, directory, stop)) return true;

    if (std::error_code absent;
        fs::exists(fs::symlink_status(*target, absent)) && !ModelFolderDoor::isProvedOurs(directory, *target)) {
        onProgress.reportFailure("The file at " + target->string() +
                                 " is not the model as Quorlane downloaded it; it is kept — move it away and try again.");
        return false;
    }
    onProgress.report(phaseOnly(ModelDownloadProgress::Phase::resolving));
    std::error_code error;
    fs::create_directories(target->parent_path(), error);
    if (error) {
        onProgress.reportFailure("Could not create the model folder: " + error.message());
        return false;
    }

    // The file is checked against the digest its repository reports, so it must be the Hub's.
    const std::string suffix = "/" + HuggingFaceHub::percentEncodedPath(row.repoID) + "/resolve/main/" +
                               HuggingFaceHub::percentEncodedPath(*row.fileName);
    if (!row.downloadURL->ends_with(suffix)) {
        onProgress.reportFailure("The model's download address is not a file of its repository on the Hub.");
        return false;
    }
    const LiveModelFileDownloader::HubFile file{
        .baseURL = row.downloadURL->substr(0, row.downloadURL->size() - suffix.size()),
        .repository = row.repoID,
        .fileName = *row.fileName};
    const auto downloaded =
        LiveModelFileDownloader::downloadVerified(file, partial, row.approxBytes, transport, onProgress, stop);
    if (!downloaded) {
        if (downloaded.error().kind != LiveModelFileDownloadError::Kind::cancelled)
            onProgress.reportFailure(ModelDownloadFailure::of(downloaded.error()).reason());
        return false;
    }

    onProgress.report(phaseOnly(ModelDownloadProgress::Phase::verifying, 1.0));
    // One rename replaces any older file; the target is never removed first.
    if (std::rename(partial.c_str(), target->c_str()) != 0) {
        onProgress.reportFailure("Could not move the downloaded model into place.");
        ::unlink(partial.c_str());
        return false;
    }
    // Recorded as ours, so that a Delete removes it and nothing the person put beside it.
    ModelDownloadLedger::recordFinished(directory, *row.diskKey, *target, downloaded->sha256);
    return isDownloaded(row, directory, stop);
}

}  // namespace quorlane::GroundingModelDownloader
