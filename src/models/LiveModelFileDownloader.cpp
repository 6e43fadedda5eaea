#include "models/LiveModelFileDownloader.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/UUID.hpp"
#include "models/FirstByteWatch.hpp"
#include "models/HuggingFaceFileListing.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/Sha256.hpp"

namespace quorlane::LiveModelFileDownloader {

namespace fs = std::filesystem;

namespace {

using Kind = LiveModelFileDownloadError::Kind;

LiveModelFileDownloadError fileSystemError(std::string operation, fs::path path, int code) {
    LiveModelFileDownloadError error{.kind = Kind::fileSystem};
    error.operation = std::move(operation);
    error.path = std::move(path);
    error.code = std::error_code(code, std::generic_category());
    return error;
}

// The body length the reply announces, when it describes the bytes we receive: a compressed
// reply's length counts compressed bytes, and the transport hands them over expanded.
std::optional<std::int64_t> announcedLength(const HTTPHeaders& headers) {
    if (auto encoding = headers.value("Content-Encoding"); encoding && !encoding->empty() && *encoding != "identity")
        return std::nullopt;
    const auto text = headers.value("Content-Length");
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size() || value < 1) return std::nullopt;
    return value;
}

// The temporary file: removed when this goes away unless it was handed over.
class TemporaryFile {
public:
    TemporaryFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~TemporaryFile() {
        close();
        if (!keep_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }

    // 0 or the errno of the failed write.
    int write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return 0;
    }

    // Flushes the data to disk; 0 or the errno. The file stays open, and so locked, until it
    // is renamed: a sweep by another download must not take it for a leftover.
    int finish() { return ::fsync(fd_) == 0 ? 0 : errno; }

    void handOver() { keep_ = true; }

private:
    void close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    fs::path path_;
    int fd_;
    bool keep_ = false;
};

// A temporary file of a download that is still running is locked by its writer; one that is not
// was left by a download that died (a crash, a kill, a power cut).
void removeLeftoversWithPrefix(const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".incomplete")) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            // A link or something else that cannot be opened: not ours to keep either way.
            if (errno == ELOOP) ::unlink(entry.path().c_str());
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

// Creates and locks the temporary file; -1 when it cannot be made.
int createLockedTemporary(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return -1;
        struct stat opened {}, named {};
        // Between the creation and the lock, another download's sweep may have removed the file.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    return -1;
}

// What the finished body is checked against besides its size.
struct DigestCheck {
    std::optional<std::string> sha256;  // from the listing
    bool fromReply = false;             // else from the replies: a redirect's or the final one's
};

// The SHA-256 an ETag field names: the Hub's resolve reply quotes the LFS object id, in
// "X-Linked-Etag" when it redirects to where the file is stored.
std::optional<std::string> digestOfEtag(const HTTPHeaders& headers,
                                        std::initializer_list<const char*> names = {"X-Linked-Etag", "ETag"}) {
    for (const char* name : names) {
        auto value = headers.value(name);
        if (!value) continue;
        std::string_view text = *value;
        if (text.starts_with("W/")) text.remove_prefix(2);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
        if (Sha256::isHexDigest(text)) {
            std::string digest(text);
            for (char& c : digest) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
            return digest;
        }
    }
    return std::nullopt;
}

[[nodiscard]]
std::expected<VerifiedFile, LiveModelFileDownloadError> transfer(const HTTPRequest& request, const fs::path& destination,
                                                                 std::int64_t expectedBytes, bool verifyExactSize,
                                                                 const std::optional<DigestCheck>& check,
                                                                 HTTPDownloading& transport,
                                                                 const ModelDownloadProgressReporter& onProgress,
                                                                 std::stop_token stop, FirstByteWatch* watch = nullptr);

LiveModelFileDownloadError hubSilentError(const FirstByteWatch& watch) {
    LiveModelFileDownloadError error{.kind = Kind::hubSilent};
    error.seconds = watch.seconds();
    return error;
}

}  // namespace

void removeLeftovers(const fs::path& destination) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    removeLeftoversWithPrefix(folder, "." + destination.filename().string() + ".");
}

std::int64_t sizeLimit(std::int64_t expectedBytes, bool verifyExactSize) {
    if (expectedBytes < 1) return 0;
    if (verifyExactSize) return expectedBytes;
    const std::int64_t slack = std::max<std::int64_t>(expectedBytes / 2, approximateSizeSlackBytes);
    return expectedBytes > std::numeric_limits<std::int64_t>::max() - slack ? std::numeric_limits<std::int64_t>::max()
                                                                            : expectedBytes + slack;
}

std::expected<HTTPResponse, LiveModelFileDownloadError> download(const HTTPRequest& request, const fs::path& destination,
                                                                 std::int64_t expectedBytes, bool verifyExactSize,
                                                                 HTTPDownloading& transport,
                                                                 const ModelDownloadProgressReporter& onProgress,
                                                                 std::stop_token stop) {
    HTTPRequest sent = request;
    // Unset only: a rate the caller set to zero is off.
    if (!sent.leastRate) sent.leastRate = defaultLeastRate;
    auto done = transfer(sent, destination, expectedBytes, verifyExactSize, std::nullopt, transport, onProgress, stop);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(done->response);
}

std::expected<VerifiedFile, LiveModelFileDownloadError> downloadVerified(const HubFile& file, const fs::path& destination,
                                                                         std::int64_t approximateBytes,
                                                                         HTTPDownloading& transport,
                                                                         const ModelDownloadProgressReporter& onProgress,
                                                                         std::stop_token stop, HTTPRequest::LeastRate leastRate,
                                                                         std::chrono::duration<double> firstByteLimit) {
    onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::resolving, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    FirstByteWatch watch(firstByteLimit, stop);
    // The listing is small; a failure to read it leaves the reply's ETag to vouch for the file.
    // A large folder comes in pages: they are followed until the file turns up.
    std::optional<HuggingFaceFileListing::Entry> entry;
    std::optional<std::string> pageURL =
        HuggingFaceFileListing::url(file.baseURL, file.repository, file.revision, file.fileName);
    for (int page = 0; page < listingPageLimit && pageURL && !entry; ++page) {
        HTTPRequest listingRequest;
        listingRequest.url = *pageURL;
        listingRequest.headers.set("Accept", "application/json");
        std::string body;
        bool listed = false;
        std::optional<std::string> link;
        HTTPBodyReceiver receiver;
        receiver.onResponse = [&](const HTTPResponse& head) {
            link = head.headers.value("Link");
            return listed = head.status >= 200 && head.status <= 299;
        };
        receiver.onBytes = [&](std::string_view bytes) {
            if (bytes.size() > listingLimitBytes - body.size()) return listed = false;
            body.append(bytes);
            return true;
        };
        const auto listing = transport.download(listingRequest, receiver, watch.token());
        if (stop.stop_requested()) return std::unexpected(LiveModelFileDownloadError::cancelledError());
        if (watch.missed()) return std::unexpected(hubSilentError(watch));
        if (!listing || !listed) break;
        entry = HuggingFaceFileListing::find(body, file.fileName);
        pageURL = link ? HuggingFaceFileListing::nextPage(*link, *pageURL) : std::nullopt;
    }

    HTTPRequest request;
    request.url = file.baseURL + "/" + HuggingFaceHub::percentEncodedPath(file.repository) + "/resolve/" +
                  HuggingFaceHub::percentEncodedPath(file.revision) + "/" + HuggingFaceHub::percentEncodedPath(file.fileName);
    request.leastRate = leastRate;
    DigestCheck check;
    if (entry && entry->sha256) check.sha256 = entry->sha256;
    else check.fromReply = true;
    if (entry) return transfer(request, destination, entry->size, true, check, transport, onProgress, stop, &watch);
    return transfer(request, destination, approximateBytes, false, check, transport, onProgress, stop, &watch);
}

namespace {

[[nodiscard]]
std::expected<VerifiedFile, LiveModelFileDownloadError> transfer(const HTTPRequest& request, const fs::path& destination,
                                                                 std::int64_t expectedBytes, bool verifyExactSize,
                                                                 const std::optional<DigestCheck>& check,
                                                                 HTTPDownloading& transport,
                                                                 const ModelDownloadProgressReporter& onProgress,
                                                                 std::stop_token stop, FirstByteWatch* watch) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code folderError;
    fs::create_directories(folder, folderError);
    if (folderError) return std::unexpected(fileSystemError("create the folder of", folder, folderError.value()));

    const std::string prefix = "." + destination.filename().string() + ".";
    removeLeftoversWithPrefix(folder, prefix);
    const fs::path temporaryPath = folder / (prefix + UUID::random().uuidString() + ".incomplete");
    const int fd = createLockedTemporary(temporaryPath);
    if (fd < 0) {
        LiveModelFileDownloadError error{.kind = Kind::cannotCreateTemporaryFile};
        error.path = temporaryPath;
        return std::unexpected(error);
    }
    TemporaryFile temporary(temporaryPath, fd);
    if (stop.stop_requested()) return std::unexpected(LiveModelFileDownloadError::cancelledError());

    std::optional<LiveModelFileDownloadError> terminalError;
    std::optional<HTTPResponse> accepted;
    std::optional<std::int64_t> total = expectedBytes >= 1 ? std::optional(expectedBytes) : std::nullopt;
    std::int64_t receivedBytes = 0;
    const std::int64_t limit = sizeLimit(expectedBytes, verifyExactSize);
    std::optional<Sha256> digest;
    if (check) digest.emplace();
    // The digest the body must have, known before the body: a body nobody vouches for is not fetched.
    std::optional<std::string> wanted = check ? check->sha256 : std::nullopt;

    HTTPBodyReceiver receiver;
    receiver.onRedirect = [&](const HTTPResponse& head) {
        // Only the Hub's own field: a redirect's plain ETag describes the redirect.
        if (check && check->fromReply && !wanted) wanted = digestOfEtag(head.headers, {"X-Linked-Etag"});
        return true;
    };
    receiver.onResponse = [&](const HTTPResponse& head) {
        if (head.status < 200 || head.status > 299) {
            LiveModelFileDownloadError error{.kind = Kind::invalidResponse};
            error.status = head.status;
            terminalError = error;
            return false;
        }
        if (check && !wanted) wanted = digestOfEtag(head.headers);
        if (check && !wanted) {
            terminalError = LiveModelFileDownloadError{.kind = Kind::checksumUnavailable};
            return false;
        }
        const auto announced = announcedLength(head.headers);
        // A reply that says it is too long is refused before a byte of it is written.
        if (announced && limit > 0 && (*announced > limit || (verifyExactSize && *announced != expectedBytes))) {
            LiveModelFileDownloadError error{.kind = verifyExactSize ? Kind::sizeMismatch : Kind::tooLarge};
            error.expectedBytes = verifyExactSize ? expectedBytes : limit;
            error.actualBytes = *announced;
            terminalError = error;
            return false;
        }
        accepted = head;
        if (!total) total = announced;
        return true;
    };
    receiver.onBytes = [&](std::string_view bytes) {
        if (watch != nullptr) watch->arrived();
        // Stop as soon as the body is known to be wrong, before it fills the disk.
        if (limit > 0 && static_cast<std::int64_t>(bytes.size()) > limit - receivedBytes) {
            LiveModelFileDownloadError error{.kind = verifyExactSize ? Kind::sizeMismatch : Kind::tooLarge};
            error.expectedBytes = verifyExactSize ? expectedBytes : limit;
            error.actualBytes = receivedBytes + static_cast<std::int64_t>(bytes.size());
            terminalError = error;
            return false;
        }
        if (const int failure = temporary.write(bytes); failure != 0) {
            terminalError = fileSystemError("write", temporary.path(), failure);
            // What the file still lacked: a full disk asks for that much room.
            terminalError->expectedBytes = total.value_or(0);
            terminalError->actualBytes = receivedBytes;
            return false;
        }
        if (digest) digest->update(bytes);
        receivedBytes += static_cast<std::int64_t>(bytes.size());
        std::optional<double> fraction;
        if (total) fraction = static_cast<double>(receivedBytes) / static_cast<double>(*total);
        onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::downloading, fraction, receivedBytes, total,
                                                std::nullopt, std::nullopt, std::nullopt));
        return true;
    };

    const auto exchange = transport.download(request, receiver, watch != nullptr ? watch->token() : stop);
    const int closeFailure = temporary.finish();

    if (terminalError) return std::unexpected(*terminalError);
    if (watch != nullptr && watch->missed() && !stop.stop_requested()) return std::unexpected(hubSilentError(*watch));
    if (stop.stop_requested() || (!exchange && exchange.error().is(HTTPError::Code::cancelled)))
        return std::unexpected(LiveModelFileDownloadError::cancelledError());
    if (!exchange) {
        LiveModelFileDownloadError error{.kind = Kind::transport};
        error.transportError = exchange.error();
        return std::unexpected(error);
    }
    if (closeFailure != 0) return std::unexpected(fileSystemError("write", temporary.path(), closeFailure));
    if (verifyExactSize && expectedBytes >= 1 && receivedBytes != expectedBytes) {
        LiveModelFileDownloadError error{.kind = Kind::sizeMismatch};
        error.expectedBytes = expectedBytes;
        error.actualBytes = receivedBytes;
        return std::unexpected(error);
    }
    if (!accepted) return std::unexpected(LiveModelFileDownloadError{.kind = Kind::missingResponse});
    VerifiedFile verified{*accepted, receivedBytes, {}};
    if (check) {
        if (!wanted) return std::unexpected(LiveModelFileDownloadError{.kind = Kind::checksumUnavailable});
        verified.sha256 = digest->finishHex();
        if (verified.sha256 != *wanted)
            return std::unexpected(LiveModelFileDownloadError{.kind = Kind::checksumMismatch});
    }

    // One rename: readers of the destination see the old file or the whole new one, never a gap.
    if (std::rename(temporary.path().c_str(), destination.c_str()) != 0)
        return std::unexpected(fileSystemError("move", destination, errno));
    temporary.handOver();
    return verified;
}

}  // namespace

}  // namespace quorlane::LiveModelFileDownloader
