#include "speech/SpeechModelFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <variant>
#include <utility>

#include "base/EnumNames.hpp"
#include "base/FileDescriptor.hpp"
#include "base/Text.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelFileFacts.hpp"
#include "models/ModelFileStanding.hpp"
#include "models/ModelFileDigests.hpp"
#include "models/ModelFolderDoor.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/ModelStorage.hpp"
#include "models/Sha256.hpp"

namespace quorlane::SpeechModelFile {

namespace fs = std::filesystem;

SpeechEngineError failure(const Runtime& runtime, int code, std::string reason, std::string_view technical) {
    if (runtime.log != nullptr) runtime.log->warn("{}", technical);
    return SpeechEngineFailure{runtime.domain, code, std::move(reason)};
}

SpeechEngineError downloadFailure(const Runtime& runtime, const LiveModelFileDownloadError& error) {
    if (error.kind == LiveModelFileDownloadError::Kind::cancelled) return SpeechEngineCancelled{};
    return failure(runtime, -1, ModelDownloadFailure::of(error).reason(),
                   Text::lowercased(runtime.model) + " model: " + error.description());
}

std::string inTheWay(const Runtime& runtime, const fs::path& file) {
    return "something else is in the way at " + file.string() + ", where the " + runtime.model +
           " model file goes — move it away and try again";
}

std::string removedAsDamaged(const Runtime& runtime) {
    return "the " + runtime.model + " model file was damaged and has been removed; download it again";
}

std::string unreadableType(const Runtime& runtime) {
    return "the Hub's " + runtime.model + " model file is of a type this version cannot read";
}

namespace {

// How the file at a model's path stands, as every door that reads, removes or writes it sees it.
enum class Standing {
    missing,
    whole,
    unproved,       // of the right size, its bytes not proved since it last changed: its load proves them
    unprovedByHub,  // no record of ours keeps its digest: the Hub's listing is asked before it is used
    damagedOurs,    // cut short, grown or with another digest, and ours: replaced
    notOurs,        // not the Hub's file, and no record of ours knows it: kept, the person asked to move it
    inTheWay,       // not a regular file
    linked,         // a linked folder lies on its way: never entered
    unreadable,     // whole, recorded as of a type this reader cannot read
};

struct Assessment {
    Standing standing = Standing::missing;
    fs::path linkedFolder;
    bool digestDiffers = false;
};

Assessment judgeStanding(const Runtime& runtime, const fs::path& file, std::int64_t publishedBytes);

// What the Hub vouched for `file`, as our records keep it (see `ModelFileFacts::vouched`).
using HubListing = ModelFileFacts::Vouched;

std::optional<HubListing> hubListing(const fs::path& file) {
    return ModelFileFacts::vouched(ModelStorage::directory(), file);
}

// The record beside our own file, written again from the download record's entry once a read has
// judged the bytes, so that the next look need not ask the download record. Never written into a
// folder the person chose or through a link.
void restoreRecord(const Runtime& runtime, const fs::path& file, const HubListing& listing, bool ownFile) {
    if (!listing.fromDownloadRecord || !ownFile || ModelFolderDoor::linkedFolder(ModelStorage::directory(), file)) return;
    if (!HubFileRecord::write(file, listing.listed) && runtime.log != nullptr)
        runtime.log->warn("could not write again the Hub record beside {}", file.string());
}

// A linked folder on the way is read through, as a person keeps a big model on another disk; only
// a whole file is used there, as anything else would need a write or a removal through the link.
Assessment assess(const Runtime& runtime, const fs::path& file, std::int64_t publishedBytes) {
    const auto root = ModelStorage::directory();
    auto found = judgeStanding(runtime, file, publishedBytes);
    if (found.standing == Standing::whole || found.standing == Standing::unreadable || found.standing == Standing::unproved ||
        found.standing == Standing::unprovedByHub)
        return found;
    if (auto linked = ModelFolderDoor::linkedFolder(root, file)) return {Standing::linked, std::move(*linked), false};
    return found;
}

Assessment judgeStanding(const Runtime& runtime, const fs::path& file, std::int64_t publishedBytes) {
    using ModelFileStanding::Verdict;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return {Standing::missing, {}, false};
    if (HubFileRecord::isInTheWay(file)) return {Standing::inTheWay, {}, false};
    const auto judged = ModelFileFacts::judge(ModelStorage::directory(), file, publishedBytes);
    // Grown, or of other bytes: damaged; only a file cut short is incomplete.
    const bool differs = judged.standing.verdict == Verdict::damaged;
    switch (judged.standing.verdict) {
        case Verdict::good:
        case Verdict::unproved: {
            const auto& vouched = judged.vouched;
            // Its size is right; a mark of this reader's says the Hub's bytes do not read here.
            if (vouched && !vouched->listed.unreadableBy.empty() && vouched->listed.unreadableBy == runtime.reader)
                return {Standing::unreadable, {}, false};
            if (judged.standing.verdict == Verdict::good) return {Standing::whole, {}, false};
            return {vouched ? Standing::unproved : Standing::unprovedByHub, {}, false};
        }
        case Verdict::damaged:
        case Verdict::incomplete:
            // Ours by its records; only a linked folder on its way keeps it from being mended.
            if (!ModelFolderDoor::isProvedOurs(ModelStorage::directory(), file)) return {Standing::notOurs, {}, differs};
            return {Standing::damagedOurs, {}, differs};
        case Verdict::persons: return {Standing::notOurs, {}, differs};
    }
    std::unreachable();
}

// The models folder (or a folder above it) is a link to a place that is not there, as when the
// disk it points to is not mounted: "the models folder … points to …, which is missing".
std::optional<std::string> missingModelsFolder() {
    const auto root = ModelStorage::directory();
    struct stat info {};
    if (::stat(root.c_str(), &info) == 0 || errno != ENOENT) return std::nullopt;
    std::error_code error;
    for (fs::path at = root; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        if (!fs::is_symlink(fs::symlink_status(at, error))) continue;
        if (fs::exists(at, error)) return std::nullopt;
        const auto target = fs::read_symlink(at, error);
        return "the models folder " + root.string() + " is on a link, " + at.string() + ", to " + target.string() +
               ", which is missing — connect the disk it is on (or mend the link) and try again";
    }
    return std::nullopt;
}

std::string whatIsWrong(const Runtime& runtime, bool digestDiffers) {
    if (digestDiffers) return "the " + runtime.model + " model file is damaged (its content is not the Hub's)";
    return "the " + runtime.model + " model file is incomplete";
}

// A file no record of ours vouches for, not yet proved against the Hub's listing.
std::string uncheckedAgainstHub(const Runtime& runtime, const fs::path& file) {
    return "the " + runtime.model + " model file at " + file.string() +
           " has not been checked against the Hub's listing yet (this app has no record of it) — it is checked at the "
           "next take";
}

std::string damagedOurs(const Runtime& runtime, bool digestDiffers) {
    return whatIsWrong(runtime, digestDiffers) + " — download it again";
}

// A fetch that failed over our damaged file, which stays where it was: the person reads both, the
// damage first. Any other failure (a cancellation, a file that is not ours) passes unchanged.
SpeechEngineError fetchFailedOver(const Runtime& runtime, const fs::path& file, std::int64_t publishedBytes,
                                  SpeechEngineError error) {
    auto* failed = std::get_if<SpeechEngineFailure>(&error);
    if (failed == nullptr) return error;
    const auto found = assess(runtime, file, publishedBytes);
    if (found.standing != Standing::damagedOurs) return error;
    failed->description = whatIsWrong(runtime, found.digestDiffers) + ", and fetching it again failed: " + failed->description;
    return error;
}

}  // namespace

std::string notOurs(const Runtime& runtime, const fs::path& file) {
    return "the file at " + file.string() + " is not the " + runtime.model +
           " model file as this app downloaded it (no record of this app's knows it, and its content is not the "
           "Hub's) — it is kept; move it away and try again";
}

std::string linkedFolder(const Runtime& runtime, const fs::path& folder) {
    return "the " + runtime.model + " model's folder " + folder.string() +
           " is a link to another folder, which this app reads but never writes into nor removes from — put the "
           "model file there yourself, or a folder of its own in place of the link, and try again";
}

std::optional<SpeechEngineReadiness::Problem> problem(const Runtime& runtime, const fs::path& file,
                                                      std::int64_t publishedBytes) {
    using Cause = ModelStatus::Cause;
    const auto found = assess(runtime, file, publishedBytes);
    switch (found.standing) {
        case Standing::missing:
            if (auto missing = missingModelsFolder()) return SpeechEngineReadiness::Problem{std::move(*missing), Cause::inTheWay};
            return std::nullopt;
        // Proved as it is loaded, or against the Hub's listing first; shown as being checked.
        case Standing::unproved:
        case Standing::unprovedByHub:
        case Standing::whole: return std::nullopt;
        case Standing::damagedOurs: return SpeechEngineReadiness::Problem{damagedOurs(runtime, found.digestDiffers), Cause::unspecified};
        case Standing::notOurs: return SpeechEngineReadiness::Problem{notOurs(runtime, file), Cause::inTheWay};
        case Standing::linked: return SpeechEngineReadiness::Problem{linkedFolder(runtime, found.linkedFolder), Cause::inTheWay};
        case Standing::inTheWay: return SpeechEngineReadiness::Problem{inTheWay(runtime, file), Cause::inTheWay};
        case Standing::unreadable: return SpeechEngineReadiness::Problem{unreadableType(runtime), Cause::unreadableType};
    }
    std::unreachable();
}

bool isWhole(const Runtime& runtime, const fs::path& file, std::int64_t publishedBytes) {
    const auto standing = assess(runtime, file, publishedBytes).standing;
    return standing == Standing::whole || standing == Standing::unproved || standing == Standing::unprovedByHub;
}

std::expected<bool, SpeechEngineError> needsFetching(const Runtime& runtime, const fs::path& file,
                                                     std::int64_t publishedBytes, bool force) {
    const auto name = Text::lowercased(runtime.model);
    const auto found = assess(runtime, file, publishedBytes);
    switch (found.standing) {
        case Standing::missing: return true;
        // An unproved file's load hashes it; one no record vouches for was proved by `obtain` first.
        case Standing::unproved:
        case Standing::unprovedByHub:
        case Standing::whole: return force;
        case Standing::damagedOurs:
            // Ours, cut short or damaged since it was fetched: kept until a whole download takes
            // its place in one rename, so that a fetch that fails leaves it as it was.
            if (runtime.log != nullptr)
                runtime.log->warn("{} model file {} is not the file the Hub listed ({}); fetching it again", name,
                                  file.string(), found.digestDiffers ? "another SHA-256" : "another size");
            return true;
        case Standing::notOurs:
            return std::unexpected(failure(runtime, -1, notOurs(runtime, file),
                                           name + " model file " + file.string() +
                                               " is not the Hub's and no record of ours knows it; kept"));
        case Standing::linked:
            return std::unexpected(failure(runtime, -1, linkedFolder(runtime, found.linkedFolder),
                                           name + " model folder " + found.linkedFolder.string() + " is a link; not entered"));
        case Standing::inTheWay:
            return std::unexpected(
                failure(runtime, -1, inTheWay(runtime, file), name + " model file " + file.string() + " is not a regular file"));
        case Standing::unreadable:
            if (force) return true;
            return std::unexpected(failure(runtime, -2, unreadableType(runtime),
                                           name + " model file " + file.string() + " is recorded as unreadable"));
    }
    std::unreachable();
}

std::expected<void, SpeechEngineError> installed(const Runtime& runtime, const fs::path& file, std::int64_t publishedBytes) {
    const auto name = Text::lowercased(runtime.model);
    const auto found = assess(runtime, file, publishedBytes);
    switch (found.standing) {
        case Standing::unproved:  // its load proves it
        case Standing::whole: return {};
        case Standing::unprovedByHub:
            return std::unexpected(failure(runtime, -1, uncheckedAgainstHub(runtime, file),
                                           name + " model file " + file.string() +
                                               " has no record of ours; not loaded before the Hub's listing proves it"));
        case Standing::missing:
            if (auto missing = missingModelsFolder())
                return std::unexpected(failure(runtime, -1, std::move(*missing), name + " model folder's link leads nowhere"));
            return std::unexpected(failure(runtime, -1, "the " + runtime.model + " model file is not downloaded",
                                           name + " model file " + file.string() + " is not there; not fetched here"));
        case Standing::damagedOurs:
            return std::unexpected(failure(runtime, fetchAgainCode, damagedOurs(runtime, found.digestDiffers),
                                           name + " model file " + file.string() + " is not the file the Hub listed (" +
                                               (found.digestDiffers ? "another SHA-256" : "another size") +
                                               "); kept, not fetched here"));
        case Standing::notOurs:
        case Standing::linked:
        case Standing::inTheWay:
        case Standing::unreadable: break;
    }
    // Each of these is a failure that fetches nothing.
    if (auto needed = needsFetching(runtime, file, publishedBytes); !needed) return std::unexpected(std::move(needed.error()));
    return {};
}

bool mendsByFetching(const SpeechEngineError& error) {
    const auto* failure = std::get_if<SpeechEngineFailure>(&error);
    return failure != nullptr && failure->code == fetchAgainCode;
}

Disposal disposalOf(ModelFileError::Kind kind, Bytes bytes) {
    using enum ModelFileError::Kind;
    switch (kind) {
        case format:
        case unsupportedType:
            switch (bytes) {
                case Bytes::theHubs: return Disposal::keepAsUnreadable;
                case Bytes::notTheHubs: return Disposal::remove;
                case Bytes::unknown: return kind == format ? Disposal::remove : Disposal::keepAsUnreadable;
            }
            break;
        case resource:
        case io:
        case changed:
        case notRegularFile:
        case absent:
        case cancelled: return Disposal::keep;
    }
    std::unreachable();
}

namespace {

// Why a file that stays where it is did not load.
std::string keptFileReason(const Runtime& runtime, const fs::path& file, const ModelFileError& error) {
    using enum ModelFileError::Kind;
    switch (error.kind) {
        case resource:
            if (error.bytesNeeded == 0) return "not enough memory to load the " + runtime.model + " model";
            return "not enough memory to load the " + runtime.model + " model (" +
                   ModelStorage::humanSize(static_cast<std::int64_t>(error.bytesNeeded)) + " needed)";
        case io: return "the " + runtime.model + " model file could not be read from the disk — try again";
        case changed: return "the " + runtime.model + " model file changed while it was read — try again";
        case notRegularFile: return inTheWay(runtime, file);
        case absent: return "the " + runtime.model + " model file has gone — try again";
        case format:
        case unsupportedType:
        case cancelled: break;
    }
    std::unreachable();
}

}  // namespace

SpeechEngineError loadFailure(const Runtime& runtime, const fs::path& file, const ModelFileError& error, bool ownFile,
                              Bytes bytes) {
    if (error.kind == ModelFileError::Kind::cancelled) return SpeechEngineCancelled{};
    const std::string account = Text::lowercased(runtime.model) + " model file " + file.string() + " does not load (" +
                                std::string(enumName(error.kind)) + "): " + error.detail +
                                (bytes == Bytes::theHubs      ? "; its bytes are the Hub's"
                                 : bytes == Bytes::notTheHubs ? "; its bytes are not the Hub's"
                                                              : "");
    switch (disposalOf(error.kind, bytes)) {
        case Disposal::remove:
            if (!ownFile)
                return failure(runtime, -2,
                               "the " + runtime.model + " model file in the chosen folder is damaged or not a " +
                                   runtime.model + " model — choose another",
                               account);
            // A file whose bytes are wrong fails every time: the next preparation fetches it again.
            // Only ours goes; one that is not (the person's) is kept for them to move.
            if (const auto linked = ModelFolderDoor::linkedFolder(ModelStorage::directory(), file))
                return failure(runtime, -2,
                               "the " + runtime.model + " model file " + file.string() +
                                   " is damaged or not a " + runtime.model + " model; " + linkedFolder(runtime, *linked),
                               account + "; in a linked folder, kept");
            // Bytes proved wrong by their digest are kept until a download takes their place, so
            // that a fetch that fails leaves the file as it was; bytes only the reader refused
            // (nothing to hold them against) go, or the next look would take them for whole.
            if (bytes == Bytes::notTheHubs) {
                if (!ModelFolderDoor::isProvedOurs(ModelStorage::directory(), file))
                    return failure(runtime, -2, notOurs(runtime, file), account + "; not proved ours, kept");
                return failure(runtime, fetchAgainCode, damagedOurs(runtime, true), account + "; kept until a download replaces it");
            }
            if (!ModelFolderDoor::removeIfOurs(ModelStorage::directory(), file))
                return failure(runtime, -2, notOurs(runtime, file), account + "; not proved ours, kept");
            return failure(runtime, fetchAgainCode, removedAsDamaged(runtime), account + "; removed");
        case Disposal::keepAsUnreadable:
            if (ownFile && ModelFolderDoor::linkedFolder(ModelStorage::directory(), file))
                return failure(runtime, -2, unreadableType(runtime), account + "; kept, not marked through a linked folder");
            if (!ownFile)
                return failure(runtime, -2,
                               "the " + runtime.model + " model file in the chosen folder is of a type this version cannot read",
                               account);
            // Kept, and known by its record, so the same bytes are not fetched again and again.
            return failure(runtime, -2, unreadableType(runtime),
                           account + (HubFileRecord::markUnreadable(file, runtime.reader) ? "; kept, recorded as unreadable" : "; kept"));
        case Disposal::keep: return failure(runtime, -2, keptFileReason(runtime, file, error), account + "; kept");
    }
    std::unreachable();
}

bool isKnownSound(const fs::path& file) {
    const auto listing = hubListing(file);
    return listing && ModelFileDigests::shared().finding(file, listing->listed.sha256) == ModelFileDigests::Finding::matches;
}

Bytes bytesAfterFailedLoad(const Runtime& runtime, const fs::path& file, const ModelFileError& error, ReadDigest& digest,
                           bool ownFile) {
    if (error.kind != ModelFileError::Kind::format && error.kind != ModelFileError::Kind::unsupportedType)
        return Bytes::unknown;
    const auto listing = hubListing(file);
    if (!listing) return Bytes::unknown;
    const auto read = digest.result();
    if (!read) return Bytes::unknown;
    const auto& listed = listing->listed;
    std::string sha256 = read->digest;
    if (sha256.empty()) {
        // Not hashed, as known sound by its identity: bytes that do not load put that proof in
        // doubt (damage that left no trace in the file's times), so they are hashed now.
        const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !(ModelFileIdentity::of(info) == read->identity)) return Bytes::unknown;
        auto hashed = Sha256::ofFile(fd.get(), {});
        if (!hashed) return Bytes::unknown;
        sha256 = std::move(*hashed);
    }
    const bool matches = sha256 == listed.sha256;
    restoreRecord(runtime, file, *listing, ownFile);
    ModelFileDigests::shared().note(file, read->identity, listed.sha256, matches);
    if (ownFile && !ModelFolderDoor::linkedFolder(ModelStorage::directory(), file))
        (void)HubFileRecord::noteChecked(file, read->identity, matches);
    return matches ? Bytes::theHubs : Bytes::notTheHubs;
}

bool changedSince(const LoadedFile& loaded) {
    const auto now = ModelFileIdentity::at(loaded.path);
    return !now || !(*now == loaded.identity);
}

std::optional<SpeechEngineError> refusedAfterRead(const Runtime& runtime, const fs::path& file,
                                                  const std::optional<ReadDigest::Result>& read, bool ownFile,
                                                  LoadedFile* loaded) {
    const auto name = Text::lowercased(runtime.model);
    const auto listing = hubListing(file);
    const auto listed = listing ? std::optional(listing->listed) : std::nullopt;
    if (!read) {
        if (!listed) return std::nullopt;  // nothing to check the bytes against
        return failure(runtime, -2, "the " + runtime.model + " model file could not be checked — try again",
                       name + " model file " + file.string() + " was read but its SHA-256 could not be taken");
    }
    if (loaded != nullptr) *loaded = LoadedFile{file, read->identity};
    if (read->digest.empty() && listed) {
        // Not hashed, as known sound: it must still be the file found sound, as it was read.
        if (ModelFileDigests::shared().finding(file, listed->sha256) == ModelFileDigests::Finding::matches &&
            ModelFileIdentity::at(file) == read->identity)
            return std::nullopt;
        return failure(runtime, -2, keptFileReason(runtime, file, ModelFileError{ModelFileError::Kind::changed, {}}),
                       name + " model file " + file.string() + " changed while it was read");
    }
    if (!listed) {
        // A file of a folder the person chose is theirs to vouch for; one at our path that no
        // record vouches for is used only once the Hub's listing proved it (`obtain`).
        if (ownFile && ModelFileDigests::shared().knownNow(file) != true)
            return failure(runtime, -1, uncheckedAgainstHub(runtime, file),
                           name + " model file " + file.string() + " has no Hub record and was not proved; not used");
        if (runtime.log != nullptr && !ownFile)
            runtime.log->info("{} model file {} has no Hub record; loaded by its format checks alone", name, file.string());
        return std::nullopt;
    }
    restoreRecord(runtime, file, *listing, ownFile);
    const bool matches = read->digest == listed->sha256;
    ModelFileDigests::shared().note(file, read->identity, listed->sha256, matches);
    // Kept beside the file, so that a later launch knows it without reading it; never written
    // into a folder the person chose or through a link.
    const auto root = ModelStorage::directory();
    if (ownFile && !ModelFolderDoor::linkedFolder(root, file) && !HubFileRecord::noteChecked(file, read->identity, matches) &&
        runtime.log != nullptr)
        runtime.log->warn("could not note the check of {} in its record", file.string());
    if (matches) return std::nullopt;
    const std::string account = name + " model file " + file.string() + " has SHA-256 " + read->digest +
                                ", not the Hub's " + listed->sha256 + "; not used";
    if (!ownFile)
        return failure(runtime, -2,
                       "the " + runtime.model + " model file in the chosen folder is damaged or not a " + runtime.model +
                           " model — choose another",
                       account);
    if (!ModelFolderDoor::isProvedOurs(root, file))
        return failure(runtime, -2, notOurs(runtime, file), account + ", kept");
    return failure(runtime, fetchAgainCode, damagedOurs(runtime, true), account);
}

std::expected<void, SpeechEngineError> fetch(const Runtime& runtime, const LiveModelFileDownloader::HubFile& hubFile,
                                             const fs::path& file, std::int64_t approximateBytes,
                                             HTTPDownloading& transport, const ProgressHandler& onProgress,
                                             std::stop_token stop) {
    // Nothing is written into a linked folder, nor over a file not proved ours.
    const auto root = ModelStorage::directory();
    const auto name = Text::lowercased(runtime.model);
    if (const auto linked = ModelFolderDoor::linkedFolder(root, file))
        return std::unexpected(failure(runtime, -1, linkedFolder(runtime, *linked),
                                       name + " model folder " + linked->string() + " is a link; not entered"));
    if (std::error_code absent; fs::exists(fs::symlink_status(file, absent)) && !ModelFolderDoor::isProvedOurs(root, file))
        return std::unexpected(failure(runtime, -1, notOurs(runtime, file),
                                       name + " model file " + file.string() + " is not proved ours; not written over"));
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) {
        if (auto missing = missingModelsFolder())
            return std::unexpected(failure(runtime, -1, std::move(*missing),
                                           "cannot create " + file.parent_path().string() + ": the models folder's link leads nowhere"));
        // A read-only disk or another user's folder is what the person changes: said, not dropped.
        const std::string cause = error.value() == EROFS    ? ": the disk is read-only"
                                  : error.value() == EACCES ? ": permission denied"
                                                            : "";
        return std::unexpected(failure(runtime, -1, "cannot create the model folder " + file.parent_path().string() + cause,
                                       "cannot create " + file.parent_path().string() + ": " + error.message()));
    }
    const ModelDownloadProgressReporter reporter{[&onProgress](const ModelDownloadProgress& progress) {
        if (onProgress && progress.phase == ModelDownloadProgress::Phase::downloading)
            onProgress(SpeechRuntimeProgress::ofTransfer(progress));
    }};
    const auto downloaded =
        LiveModelFileDownloader::downloadVerified(hubFile, file, approximateBytes, transport, reporter, stop);
    if (!downloaded) return std::unexpected(downloadFailure(runtime, downloaded.error()));
    // The Hub's size and digest were checked as the file arrived; the record keeps them, so the
    // file is judged by what the Hub listed, whatever size was published when this was built.
    // Stamped with the file's time, so that it is known as ours until it changes.
    if (ModelFolderDoor::linkedFolder(root, file))
        return std::unexpected(failure(runtime, -1, linkedFolder(runtime, file.parent_path()),
                                       name + " model folder became a link during the download; nothing recorded"));
    if (!HubFileRecord::write(file, HubFileRecord::stamped(file, {downloaded->bytes, downloaded->sha256})) &&
        runtime.log != nullptr)
        runtime.log->warn("could not record the Hub's listing beside {}", file.string());
    // Recorded as ours, so that a Delete removes it and nothing the person put beside it. A file
    // outside the models folder (a test's, say) is not recorded.
    if (ModelDownloadLedger::relativeToRoot(root, file) &&
        !ModelDownloadLedger::recordFinished(root, Text::lowercased(runtime.model), file, downloaded->sha256) &&
        runtime.log != nullptr)
        runtime.log->warn("could not record the download of {}", file.string());
    if (onProgress) {
        SpeechRuntimeProgress done{1, SpeechRuntimeProgress::Phase::downloading, 1, 1, {}};
        done.completedBytes = done.totalBytes = downloaded->bytes;
        onProgress(done);
    }
    return {};
}

namespace {

// A file at the model's path that no record of ours vouches for (copied without its hidden
// records, put there by hand) is held to the Hub's listing before any engine gets it: its bytes
// are hashed once against the listing's SHA-256. The Hub's bytes are recorded beside it as ours;
// other bytes are judged by the table (the person's, kept; ours by a record that no longer
// reads, fetched again). With no Hub to ask, that is said and nothing is loaded.
std::optional<SpeechEngineError> proveAgainstHub(const Runtime& runtime, const LiveModelFileDownloader::HubFile& hubFile,
                                                 const fs::path& file, const TransportFactory& makeTransport,
                                                 std::stop_token stop) {
    const auto name = Text::lowercased(runtime.model);
    const auto unchecked = [&](const std::string& why, const std::string& technical) {
        return failure(runtime, -1,
                       "the " + runtime.model + " model file at " + file.string() +
                           " could not be checked against the Hub's listing (this app has no record of it): " + why,
                       name + " model file " + file.string() + " has no record of ours and was not proved: " + technical);
    };
    const auto transport = makeTransport ? makeTransport() : nullptr;
    if (!transport) return unchecked("this build cannot ask the Hub", "no transport");
    const auto listed = LiveModelFileDownloader::listedEntry(hubFile, *transport, stop);
    if (!listed) {
        if (listed.error().kind == LiveModelFileDownloadError::Kind::cancelled) return SpeechEngineCancelled{};
        return unchecked(ModelDownloadFailure::of(listed.error()).reason(), listed.error().description());
    }
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat before {};
    if (!fd || ::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode))
        return unchecked("it could not be read", std::string("open: ") + std::strerror(errno));
    const auto identity = ModelFileIdentity::of(before);
    const bool sized = static_cast<std::int64_t>(before.st_size) == listed->size;
    // Hashed in the background since the launch, as it still is: the listing alone proves it.
    auto digest = !sized ? std::optional<std::string>(std::string()) : ModelFileDigests::shared().hashedAs(file, identity);
    if (sized && !digest) digest = Sha256::ofFile(fd.get(), stop);
    if (stop.stop_requested()) return SpeechEngineCancelled{};
    if (!digest) return unchecked("it could not be read", "read failed");
    // Noted only for the file as it was read: one that changed meanwhile is proved next time.
    if (ModelFileIdentity::at(file) != identity) return unchecked("it changed while it was read — try again", "changed while read");
    const bool matches = sized && *digest == *listed->sha256;
    ModelFileDigests::shared().note(file, identity, *listed->sha256, matches);
    if (runtime.log != nullptr)
        runtime.log->info("{} model file {} had no record of ours; its bytes {} the Hub's listing", name, file.string(),
                          matches ? "are" : "are not");
    if (matches && !ModelFolderDoor::linkedFolder(ModelStorage::directory(), file)) {
        // The Hub's bytes: known as ours from now on, and not read again while they stay as they are.
        HubFileRecord::Listed record{listed->size, *listed->sha256, {}, 0, std::nullopt};
        record.modifiedNanoseconds = static_cast<std::int64_t>(before.st_mtim.tv_sec) * 1'000'000'000 + before.st_mtim.tv_nsec;
        record.checked = HubFileRecord::Listed::Check{identity, true};
        if (!HubFileRecord::write(file, record) && runtime.log != nullptr)
            runtime.log->warn("could not record the Hub's listing beside {}", file.string());
    }
    return std::nullopt;
}

bool isUnprovedByHub(const Runtime& runtime, const fs::path& file, std::int64_t publishedBytes) {
    return assess(runtime, file, publishedBytes).standing == Standing::unprovedByHub;
}

}  // namespace

std::expected<void, SpeechEngineError> obtain(const Runtime& runtime, const LiveModelFileDownloader::HubFile& hubFile,
                                              const fs::path& file, std::int64_t publishedBytes,
                                              std::int64_t approximateBytes, const TransportFactory& makeTransport, const ProgressHandler& onProgress,
                                              std::stop_token stop, bool force, ModelFileTransfers* transfers) {
    if (isUnprovedByHub(runtime, file, publishedBytes))
        if (auto refused = proveAgainstHub(runtime, hubFile, file, makeTransport, stop)) return std::unexpected(std::move(*refused));
    if (transfers != nullptr) {
        const auto judge = [&] { return needsFetching(runtime, file, publishedBytes, force); };
        auto work = [runtime, hubFile, file, approximateBytes, makeTransport](
                        const ProgressHandler& report, std::stop_token transferStop) -> std::expected<void, SpeechEngineError> {
            if (report) report({0, SpeechRuntimeProgress::Phase::listing, 0, 1, {}, std::nullopt, std::nullopt});
            const auto transport = makeTransport ? makeTransport() : nullptr;
            if (!transport)
                return std::unexpected(failure(runtime, -1, "this build cannot download the " + runtime.model + " model",
                                               Text::lowercased(runtime.model) + " model: no transport to fetch it with"));
            return fetch(runtime, hubFile, file, approximateBytes, *transport, report, transferStop);
        };
        auto obtained = transfers->obtain(file, judge, std::move(work), onProgress, stop);
        if (!obtained) return std::unexpected(fetchFailedOver(runtime, file, publishedBytes, std::move(obtained.error())));
        return obtained;
    }
    const auto needed = needsFetching(runtime, file, publishedBytes, force);
    if (!needed) return std::unexpected(std::move(needed.error()));
    if (!*needed) return {};
    if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    if (onProgress) onProgress({0, SpeechRuntimeProgress::Phase::listing, 0, 1, {}, std::nullopt, std::nullopt});
    const auto transport = makeTransport ? makeTransport() : nullptr;
    if (!transport)
        return std::unexpected(failure(runtime, -1, "this build cannot download the " + runtime.model + " model",
                                       Text::lowercased(runtime.model) + " model: no transport to fetch it with"));
    auto fetched = fetch(runtime, hubFile, file, approximateBytes, *transport, onProgress, stop);
    if (!fetched) return std::unexpected(fetchFailedOver(runtime, file, publishedBytes, std::move(fetched.error())));
    return fetched;
}

}  // namespace quorlane::SpeechModelFile
