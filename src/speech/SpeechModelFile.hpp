#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "base/ModelFileError.hpp"
#include "dictation/SpeechEngineError.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "speech/ParakeetRuntimeProgress.hpp"

namespace quorlane {

// What the on-device speech runtimes (Whisper, Parakeet, Nemotron) do and say about the one
// model file each fetches from the Hub: its transfer, what may stand in its way, and the
// sentences a person reads. A failure's technical account goes to the runtime's log once,
// where it arises; the person reads one clause they can act on.
namespace SpeechModelFile {

// The runtime that speaks: its error domain, its model's name in sentences, its log.
struct Runtime {
    std::string domain;  // "ParakeetRuntime"
    std::string model;   // "Parakeet"
    spdlog::logger* log = nullptr;
};

// Logs `technical` once and answers the failure a person reads as `reason`.
[[nodiscard]] SpeechEngineError failure(const Runtime& runtime, int code, std::string reason, std::string_view technical);

// A transfer that ended without the file. A cancellation stays one; anything else is logged
// once ("parakeet model: <the downloader's account>", which says it was the download) and reads as
// `ModelDownloadFailure` words it.
[[nodiscard]] SpeechEngineError downloadFailure(const Runtime& runtime, const LiveModelFileDownloadError& error);

// "something else is in the way at <path>, where the Parakeet model file goes — move it away
// and try again": a folder (or a device, a broken link) at the file's path is never removed.
std::string inTheWay(const Runtime& runtime, const std::filesystem::path& file);
// "the Parakeet model file was damaged and has been removed; download it again"
std::string removedAsDamaged(const Runtime& runtime);
// "the Hub's Parakeet model file is of a type this version cannot read"
std::string unreadableType(const Runtime& runtime);

// What stands in the way of using the file at `file` (judged by its Hub record, else by
// `publishedBytes`): "the Parakeet model file is incomplete — download it again", something in
// the way, a type this version cannot read. None when it is whole or simply missing.
std::optional<std::string> problem(const Runtime& runtime, const std::filesystem::path& file,
                                   std::int64_t publishedBytes);

// Whether the file must be fetched before it can load: a missing one must; one of another size
// than the Hub listed is removed first; a whole one need not, unless `force`. Something in the
// way, or a file recorded as of a type this version cannot read (unless `force`), is a failure:
// fetching would not help.
[[nodiscard]] std::expected<bool, SpeechEngineError> needsFetching(const Runtime& runtime, const std::filesystem::path& file,
                                                                   std::int64_t publishedBytes, bool force = false);

// What becomes of a model file that did not load, by whose fault it failed.
enum class Disposal {
    remove,            // its content is proved wrong: fetched again, it may be whole
    keepAsUnreadable,  // sound, but of a type this version cannot read: fetched again, it would be the same
    keep,              // the machine's or the moment's fault (memory, a read error, a change, a stop)
};
Disposal disposalOf(ModelFileError::Kind kind);

// A model file that did not load, dealt with by `disposalOf` when it is the runtime's own
// (`ownFile`; a file of a folder the person chose is never removed nor marked), logged once with
// the path and detail, and answered as a sentence a person can act on: "the Parakeet model file
// was damaged and has been removed; download it again", "not enough memory to load the Parakeet
// model (714 MB needed)", "the Parakeet model file changed while it was read — try again".
[[nodiscard]] SpeechEngineError loadFailure(const Runtime& runtime, const std::filesystem::path& file,
                                            const ModelFileError& error, bool ownFile = true);

// Fetches `hubFile` into `file`, kept only with the Hub's size and SHA-256, which are recorded
// beside it (`HubFileRecord`). Reports `downloading` with bytes as they arrive and a last one at
// 100 %.
using ProgressHandler = std::function<void(const ParakeetRuntimeProgress&)>;
[[nodiscard]] std::expected<void, SpeechEngineError> fetch(const Runtime& runtime,
                                                           const LiveModelFileDownloader::HubFile& hubFile,
                                                           const std::filesystem::path& file,
                                                           std::int64_t approximateBytes, HTTPDownloading& transport,
                                                           const ProgressHandler& onProgress, std::stop_token stop);

}  // namespace SpeechModelFile

}  // namespace quorlane
