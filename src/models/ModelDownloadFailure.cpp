#include "models/ModelDownloadFailure.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <utility>

#include "models/ModelStorage.hpp"

namespace quorlane {

ModelDownloadFailure ModelDownloadFailure::of(const LiveModelFileDownloadError& error) {
    using From = LiveModelFileDownloadError::Kind;
    switch (error.kind) {
        case From::invalidResponse:
            if (error.status == 404 || error.status == 410) return {.kind = Kind::notFound, .status = error.status};
            if (error.status == 401 || error.status == 403) return {.kind = Kind::accessDenied, .status = error.status};
            return {.kind = Kind::refused, .status = error.status};
        case From::sizeMismatch:
            // A longer body than listed comes again on every try; a shorter one was cut.
            if (error.actualBytes > error.expectedBytes) return {.kind = Kind::oversized};
            return {.kind = Kind::damaged};
        case From::tooLarge: return {.kind = Kind::oversized};
        case From::checksumMismatch: return {.kind = Kind::damaged};
        case From::checksumUnavailable: return {.kind = Kind::noChecksum};
        case From::fileSystem:
        case From::cannotCreateTemporaryFile:
            if (error.code.value() == ENOSPC || error.code.value() == EDQUOT) {
                // The rest of the file, in whole blocks, and the records written beside it: room
                // freed as asked is room enough.
                if (error.expectedBytes < 1) return {.kind = Kind::diskFull};
                constexpr std::int64_t block = 4096;
                const std::int64_t rest = std::max<std::int64_t>(0, error.expectedBytes - error.actualBytes);
                return {.kind = Kind::diskFull, .bytesToFree = (rest + block - 1) / block * block + recordFilesBytes};
            }
            // A read-only disk or a folder of another user's: the place, and why, is what the person changes.
            if (error.code.value() == EROFS || error.code.value() == EACCES || error.code.value() == EPERM)
                return {.kind = Kind::other,
                        .detail = "cannot write in the folder " + error.path.parent_path().string() + " (" +
                                  (error.code.value() == EROFS ? std::string("it is read-only") : error.code.message()) + ")"};
            return {.kind = Kind::other, .detail = error.description()};
        case From::transport: {
            const auto& transport = error.transportError;
            if (transport.is(HTTPError::Code::timedOut) || transport.is(HTTPError::Code::tooSlow)) return stall();
            if (transport.isRefused()) return {.kind = Kind::hubUnreachable};
            if (transport.isUnreachable()) return {.kind = Kind::noNetwork};
            if (transport.isConnectionLoss() || transport.is(HTTPError::Code::badServerResponse))
                return {.kind = Kind::connectionCut};
            return {.kind = Kind::other, .detail = error.description()};
        }
        case From::cancelled: return {.kind = Kind::cancelled};
        case From::hubSilent: return {.kind = Kind::hubSilent, .seconds = error.seconds};
        case From::shorterThanListed:
        case From::digestNotAsListed: return {.kind = Kind::notAsListed};
        case From::knownNotAsListed: return {.kind = Kind::knownNotAsListed};
        case From::wrongRange: return {.kind = Kind::wrongPart};
        case From::cutShort: return {.kind = Kind::connectionCut};
        case From::missingResponse: return {.kind = Kind::connectionCut};
    }
    std::unreachable();
}

std::string ModelDownloadFailure::reason() const {
    switch (kind) {
        case Kind::notFound:
            return "the model file was not found on the Hub — perhaps it has moved; a newer Quorlane may know where";
        case Kind::accessDenied: return fmt::format("the Hub refused access to the model file (HTTP {})", status);
        case Kind::refused:
            // A busy or failing server may recover; another refusal will not by waiting.
            if (status >= 500 || status == 429) return fmt::format("the Hub answered HTTP {} — try again later", status);
            return fmt::format("the Hub answered HTTP {}", status);
        case Kind::damaged: return "the download was damaged — try again";
        // The Hub sends a digest; a proxy or mirror in between that drops it is what the person can change.
        case Kind::noChecksum:
            return "the Hub gave no checksum for the model file, so it was not kept — if a proxy or mirror stands "
                   "between you and the Hub, try without it";
        case Kind::oversized:
            return "the Hub sent more than the model file's listed size, so it was not kept — trying again will not "
                   "help; if a proxy or mirror stands between you and the Hub, try without it";
        // Its reply ended whole, short of the size its listing gives: fetching again brings the same.
        case Kind::notAsListed:
            return "the Hub's model file does not match its listing, so it was not kept — trying again will not help "
                   "until the Hub corrects it; if a proxy or mirror stands between you and the Hub, try without it";
        // Fetched once already to no avail: a take does not fetch it again, the person's Download does.
        case Kind::knownNotAsListed:
            return "the Hub's model file did not match its own listing when it was last downloaded, so it is not "
                   "fetched again until the Hub corrects it — Download in the Models settings tries anyway";
        // What was kept stays; a proxy that mangles ranges is what the person can change.
        case Kind::wrongPart:
            return "the Hub sent a different part of the model file than the one asked for — try again; if a proxy or "
                   "mirror stands between you and the Hub, try without it";
        case Kind::diskFull:
            if (bytesToFree > 0) return "the disk is full — free " + ModelStorage::humanSize(bytesToFree) + " and try again";
            return "the disk is full — free some space and try again";
        case Kind::noNetwork: return "no network — check the connection and try again";
        // Checking the connection would not help: the Hub, or whatever stands at its address, is down.
        case Kind::hubUnreachable: return "the Hub could not be reached — try again later";
        case Kind::connectionCut: return "the connection was cut — try again";
        case Kind::stalled: return "the download stalled — try again later";
        // Before any byte: no slow load and no slow line, the Hub (or a proxy on the way) is silent.
        case Kind::hubSilent:
            return fmt::format("the Hub did not start sending the model file within {:g} s — try again later", seconds);
        case Kind::cancelled: return {};
        case Kind::other: return detail.empty() ? "the download failed — try again" : detail;
    }
    std::unreachable();
}

}  // namespace quorlane
