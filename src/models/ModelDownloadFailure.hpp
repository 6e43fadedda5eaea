#pragma once

#include <cstdint>
#include <string>

#include "models/LiveModelFileDownloadError.hpp"

namespace quorlane {

// Why a model could not be fetched, as a person can act on it. The technical account stays in
// the log; this is what the Models pane, the tray and the indicator say.
struct ModelDownloadFailure {
    enum class Kind {
        notFound,       // the Hub has no such file (HTTP 404 or 410)
        accessDenied,   // the Hub refused access (HTTP 401 or 403, `status`): waiting will not help
        refused,        // the Hub answered another error status (`status`)
        damaged,        // cut short or a wrong checksum: the bytes are not the Hub's file
        oversized,      // more bytes than the Hub lists for the file: the same again next time
        notAsListed,    // a whole reply shorter than the Hub's listing, or of another SHA-256: the same again next time
        knownNotAsListed,  // not fetched: the Hub's file did not match this listing last time; the person may ask again
        noChecksum,     // the Hub vouched for no SHA-256, so the file was not kept: retrying will not help
        wrongPart,      // the Hub sent another part of the file than the one asked for
        diskFull,       // no room left (`bytesToFree` when known: the rest of the file and the records)
        noNetwork,      // no way out: no route, no name, no secure channel
        hubUnreachable, // the network works but the Hub's address turned the connection away
        connectionCut,  // the connection broke during the transfer
        stalled,        // nothing, or too little, arrived for too long
        hubSilent,      // the Hub sent no byte of the file within `seconds` of being asked
        cancelled,      // the person or the application stopped it: no failure to show
        other,          // `detail` says what
    };

    Kind kind = Kind::other;
    int status = 0;
    std::int64_t bytesToFree = 0;
    std::string detail;
    double seconds = 0;

    // What the small files written beside a finished download take at most (its Hub record, the
    // download record and its spare copy), over the rest of the file, when a full disk asks for room.
    static constexpr std::int64_t recordFilesBytes = 64 * 1024;

    static ModelDownloadFailure of(const LiveModelFileDownloadError& error);
    static ModelDownloadFailure stall() { return {.kind = Kind::stalled}; }

    // One clause that reads on its own and after "Download failed: " or inside "failed (…)":
    // "the model file was not found on the Hub", "the download was damaged — try again",
    // "the disk is full — free 714 MB and try again", "the download stalled — try again later",
    // "the Hub refused access to the model file (HTTP 403)". Empty for a cancellation.
    std::string reason() const;

    bool operator==(const ModelDownloadFailure&) const = default;
};

}  // namespace quorlane
