#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "models/HuggingFaceFileListing.hpp"
#include "models/LiveModelFileDownloadError.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "net/HTTPTransport.hpp"

namespace quorlane {

// Fetches one file over HTTP(S) into a destination path.
//
// The body streams into a hidden file ".<name>.<UUID>.incomplete" beside the destination, one
// piece at a time, so the file is never held in memory. The file is locked while it is written;
// such files of the same destination that no one holds (left by a download that died) are
// removed before a new download starts. Every piece is followed by a `downloading`
// report. Only a complete, accepted transfer reaches the destination, by one rename that replaces
// whatever was there; after any failure the temporary file is gone and the destination is as it
// was. Redirects and their credential rules are the transport's. An announced length past what the
// body may have fails the transfer before anything is written.
namespace LiveModelFileDownloader {

// The least extra a body may carry over an approximate expected size.
inline constexpr std::int64_t approximateSizeSlackBytes = 16 * 1024 * 1024;

// Most bytes a body may have: `expectedBytes` with exact checking; otherwise half as much again
// (at least `approximateSizeSlackBytes` more); none (0) without an expected size, where only the
// length the reply announces holds the transfer to its end.
std::int64_t sizeLimit(std::int64_t expectedBytes, bool verifyExactSize);

// Removes the temporary files of `destination` that no running download holds. `download` does
// this itself before it starts.
void removeLeftovers(const std::filesystem::path& destination);

// The person's Cancel of a Hub file's download: removes the partial kept for resuming
// `destination` with its validator, and temporaries no one holds. While a running download (of
// this process or another) holds the partial, it is left alone (`held`: try again once it has
// stopped); while another download waits to take it up, it is left for that one (`handedOver`).
enum class PartialDiscard { removed, handedOver, held };
PartialDiscard discardPartial(const std::filesystem::path& destination);

// The least rate a model's body must keep: a transfer that brings less over one of its
// consecutive windows is stalled, however steadily its bytes trickle in.
inline constexpr HTTPRequest::LeastRate defaultLeastRate{4 * 1024, std::chrono::seconds(30)};

// How long a Hub file's download waits for the first byte of the file, from its first request
// (the listing, the file's headers and redirects included).
inline constexpr std::chrono::seconds defaultFirstByteLimit{30};

// Answers the accepted reply's head once the file is at `destination`. `expectedBytes` (when at
// least 1) is the total the reports use; otherwise the length the reply announces, if any. With
// `verifyExactSize` and a known `expectedBytes`, any other byte count fails. A stop request ends
// the transfer with `cancelled`. A body that passes `sizeLimit` ends the transfer at once. The
// request's least rate, when it sets none, is `defaultLeastRate`; one set to zero is off.
[[nodiscard]] std::expected<HTTPResponse, LiveModelFileDownloadError> download(const HTTPRequest& request,
                                                                 const std::filesystem::path& destination,
                                                                 std::int64_t expectedBytes, bool verifyExactSize,
                                                                 HTTPDownloading& transport,
                                                                 const ModelDownloadProgressReporter& onProgress,
                                                                 std::stop_token stop = {});

// One file of a Hub repository.
struct HubFile {
    std::string baseURL;     // HuggingFaceHub::baseURL() unless a test or mirror says otherwise
    std::string repository;  // "ggerganov/whisper.cpp"
    std::string revision = "main";
    std::string fileName;  // its path inside the repository
};

// The most a repository listing reply may have.
inline constexpr std::size_t listingLimitBytes = 8 * 1024 * 1024;
// The most pages of one folder's listing followed in search of a file.
inline constexpr int listingPageLimit = 100;

// Downloads a Hub file and keeps it only when its SHA-256 is the one the Hub reports: the LFS
// object id of its entry in the repository listing, else the ETag of the resolve reply
// ("X-Linked-Etag" of a redirect, else "X-Linked-Etag" or "ETag" of the final reply), known
// before the body: without one (`checksumUnavailable`) no byte of the body is fetched, and another
// one (`checksumMismatch`) keeps nothing. The listing's exact size is checked and drives the
// reports to 100 %; without a listing `approximateBytes` does, as in `download`. It reports
// `resolving` as it starts asking the Hub; no byte of the file within `firstByteLimit` of that
// ends it with `hubSilent`.
//
// The body goes to ".<name>.incomplete" beside the destination, with ".<name>.resume" (the
// reply's strong ETag and the digest) written before it. A transfer cut short (the connection, a
// silent Hub, a full disk, a stop, a kill, a part that ends early or is not the part asked for)
// leaves both, and the next download of the file asks only for the rest ("Range" with
// "If-Range"): a 206 appends, a 200 (the Hub's file changed) starts over, and the whole file's
// digest is checked at the end. A body proved wrong removes both; the person's Cancel removes
// them with `discardPartial`. A whole reply shorter than the listing is `shorterThanListed`.
//
// While another download (of this process or another) holds the partial, this one waits for it,
// reporting its growth, and then takes the file it put in place when that is the file the Hub
// vouches for, or resumes what it left.
//
// A whole reply of the listed size whose SHA-256 is not the listing's is the Hub's file not
// matching its own listing (`digestNotAsListed`): the listing's digest is noted beside the
// destination (".<name>.not-as-listed"), and while the listing still gives it the file is not
// fetched again (`knownNotAsListed`) until the person asks (`forgetNotAsListed`).
struct VerifiedFile {
    HTTPResponse response;  // the accepted reply's head
    std::int64_t bytes = 0;
    std::string sha256;  // lower-case hex, the one the Hub vouched for
};
[[nodiscard]] std::expected<VerifiedFile, LiveModelFileDownloadError> downloadVerified(
    const HubFile& file, const std::filesystem::path& destination, std::int64_t approximateBytes,
    HTTPDownloading& transport, const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {},
    HTTPRequest::LeastRate leastRate = defaultLeastRate,
    std::chrono::duration<double> firstByteLimit = defaultFirstByteLimit);

// The Hub's listing entry of `file` (its size and SHA-256), with `limit` for the whole listing:
// `hubSilent` past it, `invalidResponse` with the status the listing answered (404 when it
// answered without the file), `checksumUnavailable` when the entry gives no SHA-256.
[[nodiscard]] std::expected<HuggingFaceFileListing::Entry, LiveModelFileDownloadError> listedEntry(
    const HubFile& file, HTTPDownloading& transport, std::stop_token stop = {},
    std::chrono::duration<double> limit = defaultFirstByteLimit);

// The person asks for the file again (Download): a note that the Hub's file did not match its
// listing no longer holds the next download back.
void forgetNotAsListed(const std::filesystem::path& destination);

}  // namespace LiveModelFileDownloader

}  // namespace quorlane
