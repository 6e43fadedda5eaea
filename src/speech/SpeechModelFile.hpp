#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <spdlog/logger.h>

#include "base/ModelFileIdentity.hpp"
#include "base/ModelFileError.hpp"
#include "base/ReadDigest.hpp"
#include "dictation/SpeechEngineError.hpp"
#include "dictation/SpeechEngineReadiness.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/Sha256.hpp"
#include "speech/ModelFileTransfers.hpp"
#include "speech/SpeechRuntimeProgress.hpp"

namespace quorlane {

// The one way the on-device speech runtimes (Whisper, Parakeet, Nemotron) prepare the model file
// each fetches from the Hub: judge what is on disk (`needsFetching`), fetch it (`obtain`), load it
// with the loading phase reported (`load`), and deal with a file that did not load
// (`loadFailure`), with the sentences a person reads. A failure's technical account goes to the
// runtime's log once, where it arises; the person reads one clause they can act on.
namespace SpeechModelFile {

// The runtime that speaks: its error domain, its model's name in sentences, its log, and what
// reads its file.
struct Runtime {
    std::string domain;  // "ParakeetRuntime"
    std::string model;   // "Parakeet"
    spdlog::logger* log = nullptr;
    // Names the file's reader and the types it reads: a file this reader marked as of a type it
    // cannot read is not fetched again, but a reader named otherwise (a later version that reads
    // more) tries it afresh. Name it anew whenever the reader learns a type.
    std::string reader;
};

using ProgressHandler = std::function<void(const SpeechRuntimeProgress&)>;
using TransportFactory = std::function<std::shared_ptr<HTTPDownloading>()>;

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
// "the file at <path> is not the Parakeet model file as this app downloaded it (changed since, or
// put there) — it is kept; move it away and try again": a file not proved ours is never removed.
std::string notOurs(const Runtime& runtime, const std::filesystem::path& file);
// The model's folder (or one on its way) is a link: read through, never written into nor removed
// from.
std::string linkedFolder(const Runtime& runtime, const std::filesystem::path& folder);

// What stands in the way of using the file at `file` (judged by its Hub record, else by
// `publishedBytes`, and by its digest once the background check has read it): "the Parakeet
// model file is incomplete — download it again" for a file proved ours; a file not proved ours,
// a linked folder or something else in the way (all `inTheWay`: the person moves it); a type this
// version cannot read. None when it is whole or simply missing.
std::optional<SpeechEngineReadiness::Problem> problem(const Runtime& runtime, const std::filesystem::path& file,
                                                      std::int64_t publishedBytes);
// Whether the file is there whole and may be loaded.
bool isWhole(const Runtime& runtime, const std::filesystem::path& file, std::int64_t publishedBytes);

// Whether the file must be fetched before it can load: a missing one must; so must one of
// another size or digest than the Hub listed when it is proved ours (`ModelFolderDoor`), kept
// until the download takes its place; a whole one need not, unless `force`. A file not proved ours, a linked folder, something in the
// way, or a file this reader recorded as of a type it cannot read (unless `force`), is a failure
// that removes nothing: fetching would not help.
[[nodiscard]] std::expected<bool, SpeechEngineError> needsFetching(const Runtime& runtime, const std::filesystem::path& file,
                                                                   std::int64_t publishedBytes, bool force = false);

// What a preparation that fetches nothing (a prewarm) makes of the file before it loads it: none
// when it is whole; otherwise the failure, with the sentence `problem` says, of a file that
// `needsFetching` would have fetched or refused ("the Parakeet model file is damaged (its content
// is not the Hub's) — download it again", code `fetchAgainCode`). Nothing is removed or fetched.
[[nodiscard]] std::expected<void, SpeechEngineError> installed(const Runtime& runtime, const std::filesystem::path& file,
                                                               std::int64_t publishedBytes);

// What becomes of a model file that did not load, by whose fault it failed.
enum class Disposal {
    remove,            // its content is proved wrong: fetched again, it may be whole (kept until then
                       // when its digest proved it)
    keepAsUnreadable,  // sound, but of a type this version cannot read: fetched again, it would be the same
    keep,              // the machine's or the moment's fault (memory, a read error, a change, a stop)
};

// What the bytes a load read say against the SHA-256 the Hub vouched for (kept in the file's Hub
// record, else in the download record): `unknown` when no record keeps it or the read did not end
// whole.
enum class Bytes { unknown, theHubs, notTheHubs };

// By the bytes first: the Hub's bytes that do not load are of a kind this version cannot read,
// whatever the parser said; other bytes are damaged. Only bytes nobody vouched for are judged by
// the reader's kind of failure.
Disposal disposalOf(ModelFileError::Kind kind, Bytes bytes = Bytes::unknown);

// The code of a failure that a fresh copy of the Hub's file mends: our file was proved damaged
// (removed, or refused by its digest). A take fetches it again and loads it once more.
inline constexpr int fetchAgainCode = -3;
bool mendsByFetching(const SpeechEngineError& error);

// A model file that did not load, dealt with by `disposalOf` when it is the runtime's own
// (`ownFile`; a file of a folder the person chose is never removed nor marked; an unreadable one
// is marked with the runtime's reader), logged once with
// the path and detail, and answered as a sentence a person can act on: "the Parakeet model file
// was damaged and has been removed; download it again", "not enough memory to load the Parakeet
// model (714 MB needed)", "the Parakeet model file changed while it was read — try again".
[[nodiscard]] SpeechEngineError loadFailure(const Runtime& runtime, const std::filesystem::path& file,
                                            const ModelFileError& error, bool ownFile = true, Bytes bytes = Bytes::unknown);

// What a failed load's read says of `file`'s bytes, asked only when the reader refused their
// content (`format`, `unsupportedType`): the whole file was read, so its digest is there. The
// finding is noted as `refusedAfterRead` notes it.
Bytes bytesAfterFailedLoad(const Runtime& runtime, const std::filesystem::path& file, const ModelFileError& error,
                           ReadDigest& digest, bool ownFile);

// Fetches `hubFile` into `file`, kept only with the Hub's size and SHA-256, which are recorded
// beside it (`HubFileRecord`). Reports `downloading` with bytes as they arrive and a last one at
// 100 %.
[[nodiscard]] std::expected<void, SpeechEngineError> fetch(const Runtime& runtime,
                                                           const LiveModelFileDownloader::HubFile& hubFile,
                                                           const std::filesystem::path& file,
                                                           std::int64_t approximateBytes, HTTPDownloading& transport,
                                                           const ProgressHandler& onProgress, std::stop_token stop);

// A whole copy of the Hub's file at `file`: judged by `needsFetching` against `publishedBytes`,
// and when it must be fetched, `listing` is reported and `fetch` brings it (its progress counted
// against `approximateBytes` until the Hub says). With `transfers`, a transfer of the same file
// that runs already is joined rather than started again (see ModelFileTransfers).
[[nodiscard]] std::expected<void, SpeechEngineError> obtain(const Runtime& runtime,
                                                            const LiveModelFileDownloader::HubFile& hubFile,
                                                            const std::filesystem::path& file,
                                                            std::int64_t publishedBytes, std::int64_t approximateBytes,
                                                            const TransportFactory& makeTransport,
                                                            const ProgressHandler& onProgress, std::stop_token stop,
                                                            bool force = false, ModelFileTransfers* transfers = nullptr);

// The file a model was loaded from, as it was while it was read.
struct LoadedFile {
    std::filesystem::path path;
    ModelFileIdentity identity;
};
// Whether the file at `loaded.path` is no longer the one that was loaded (changed, replaced by a
// download, or gone): the engine lets the model go and loads the file again.
bool changedSince(const LoadedFile& loaded);

// What the digest of a load's read says of `file`, against the SHA-256 its Hub record keeps (or,
// that record lost, the download record's entry of its path, from which the record is written
// again): a
// failure when the bytes are not the Hub's ("the Parakeet model file is damaged (its content is
// not the Hub's) — download it again", or the file is not ours and kept) or could not be
// hashed; none when they are (noted in the record, so that the next look knows without reading)
// or when the file has no record to hold them against. Fills `loaded` when it is accepted.
[[nodiscard]] std::optional<SpeechEngineError> refusedAfterRead(const Runtime& runtime, const std::filesystem::path& file,
                                                                const std::optional<ReadDigest::Result>& read,
                                                                bool ownFile, LoadedFile* loaded);

// Whether `file`'s bytes were found to be the Hub's while it had the identity it has now.
bool isKnownSound(const std::filesystem::path& file);

struct NothingWhileChecking {
    template <class Model>
    void operator()(Model&) const {}
};

// Loads the file with `loader` (a reader of the file and a `ReadDigest*`, answering the model or
// a ModelFileError): reports the loading phase first, so that the preparation's time limit
// counts the load and the model's status leaves "downloading"; a stop reads as a cancellation,
// any other failure as `loadFailure` says. The bytes' SHA-256 is taken as the loader reads them
// and is held against the Hub record's before the model is handed out (`refusedAfterRead`):
// `whileChecking` (a warm-up) runs on the model meanwhile, as the digest catches up. A failed load
// is judged by the bytes' digest before the reader's kind of failure (`bytesAfterFailedLoad`).
template <class Loader, class WhileChecking = NothingWhileChecking>
[[nodiscard]] auto load(const Runtime& runtime, const std::filesystem::path& file, Loader&& loader,
                        const ProgressHandler& onProgress, std::stop_token stop, bool ownFile = true,
                        LoadedFile* loaded = nullptr, WhileChecking&& whileChecking = {})
    -> std::expected<typename std::invoke_result_t<Loader&, std::stop_token, ReadDigest*>::value_type, SpeechEngineError> {
    if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    if (onProgress) onProgress(SpeechRuntimeProgress::loading(runtime.model));
    // A file whose bytes were hashed since it last changed (as they arrived, say) is not hashed again.
    ReadDigest digest(isKnownSound(file) ? nullptr : Sha256::readHasher());
    auto model = loader(stop, &digest);
    if (!model) {
        if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
        return std::unexpected(
            loadFailure(runtime, file, model.error(), ownFile, bytesAfterFailedLoad(runtime, file, model.error(), digest, ownFile)));
    }
    whileChecking(*model);
    if (auto refused = refusedAfterRead(runtime, file, digest.result(), ownFile, loaded))
        return std::unexpected(std::move(*refused));
    if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    return std::move(*model);
}

}  // namespace SpeechModelFile

}  // namespace quorlane
