#include "models/LiveModelFileDownloader.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/AtomicFile.hpp"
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

    // Cuts the file to its first `bytes`; 0 or the errno.
    int truncateTo(std::int64_t bytes) {
        if (::ftruncate(fd_, bytes) != 0 || ::lseek(fd_, bytes, SEEK_SET) != bytes) return errno;
        return 0;
    }

    void handOver() { keep_ = true; }
    // Left on disk for the next download to resume.
    void keepForResuming() { keep_ = true; }

    // Empties the file to write it from its start again; 0 or the errno.
    int restart() {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return errno;
        return 0;
    }
    // Feeds the file's first `bytes` to `digest` and places the writer after them; false when
    // they cannot be read (or a stop came), and the file is then to be written afresh.
    bool readInto(Sha256& digest, std::int64_t bytes, std::stop_token stop) {
        std::string buffer(1 << 20, '\0');
        std::int64_t done = 0;
        while (done < bytes) {
            if (stop.stop_requested()) return false;
            const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(bytes - done, static_cast<std::int64_t>(buffer.size())));
            const ssize_t got = ::pread(fd_, buffer.data(), wanted, done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            done += got;
        }
        return ::lseek(fd_, bytes, SEEK_SET) == bytes;
    }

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
        // The partial file kept for resuming is left for the next download of its file.
        if (name == prefix + "incomplete") continue;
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
        // A look at the folder (a row measuring it, another download's sweep) may hold the new
        // file for an instant; between the creation and the lock, a sweep may have removed it.
        bool locked = false;
        for (int look = 0; look < 50 && !(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (locked && ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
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
                                                                 std::stop_token stop, FirstByteWatch* watch = nullptr,
                                                                 bool resumable = false);

// What vouches for a partial file kept for resuming: the strong ETag of the reply it came from,
// which a resumed request sends as "If-Range" (so a file changed since comes whole), and the
// digest the whole file must have.
struct ResumeValidator {
    std::string etag;
    std::string sha256;
};

std::optional<ResumeValidator> readResumeValidator(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)) || fs::file_size(path, error) > 4096 || error)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    ResumeValidator validator;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("etag ")) validator.etag = line.substr(5);
        else if (line.starts_with("sha256 ")) validator.sha256 = line.substr(7);
    }
    if (validator.etag.empty() || !Sha256::isHexDigest(validator.sha256)) return std::nullopt;
    return validator;
}

// The reply's ETag when it may validate a range: a strong one ("W/" ones may not) that fits a line.
std::optional<std::string> strongEtag(const HTTPHeaders& headers) {
    auto value = headers.value("ETag");
    if (!value || value->empty() || value->starts_with("W/") || value->find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    return value;
}

// The first byte a 206 reply carries ("Content-Range: bytes 600-999/1000").
std::optional<std::int64_t> contentRangeStart(const HTTPHeaders& headers) {
    const auto text = headers.value("Content-Range");
    if (!text || !text->starts_with("bytes ")) return std::nullopt;
    const std::string_view range = std::string_view(*text).substr(6);
    std::int64_t start = 0;
    const auto [end, error] = std::from_chars(range.data(), range.data() + range.size(), start);
    if (error != std::errc{} || end == range.data() + range.size() || *end != '-') return std::nullopt;
    return start;
}

// How often a download that waits for another one's partial looks at it again.
constexpr std::chrono::milliseconds partialPollInterval{150};

// Sleeps for `interval` unless a stop comes first; false on a stop.
bool pauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds interval) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, interval, [] { return false; });
    return !stop.stop_requested();
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

// A download about to take the partial (waiting for the one that holds it, say) says so with a
// shared lock of its own kind (open-file-description locks, independent of `flock`): a Cancel
// elsewhere then hands the partial over rather than removing it, whoever gets the file's lock first.
bool markTaker(int fd, bool taking) {
    struct flock range {};
    range.l_type = taking ? F_RDLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

bool hasTaker(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// The file at `destination` when it is the one the Hub vouches for: a regular file (not a link)
// of `listedBytes` (when known) whose SHA-256 is `sha256`.
std::optional<VerifiedFile> verifiedAt(const fs::path& destination, std::int64_t listedBytes, const std::string& sha256,
                                       std::stop_token stop) {
    const int fd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<VerifiedFile> found;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (listedBytes < 1 || info.st_size == listedBytes)) {
        if (const auto digest = Sha256::ofFile(fd, stop)) {
            VerifiedFile verified{HTTPResponse{.status = 200}, static_cast<std::int64_t>(info.st_size), *digest};
            if (verified.sha256 == sha256) found = std::move(verified);
        }
    }
    ::close(fd);
    return found;
}

// The partial file kept for resuming, as this download takes it: held by it (`fd`), or the file
// another download finished meanwhile (`finished`), or a stop while waiting.
struct TakenPartial {
    int fd = -1;
    std::optional<VerifiedFile> finished;
    bool stopped = false;
};

// Opens and locks the partial file kept for resuming. While another download holds it (in this
// process or another), this one waits, showing that one's progress as its own: one body comes from
// the Hub. When the other has put the file in place, and it is the file the Hub vouches for, it is
// taken as it is; when the other was cut short, its partial is resumed here.
TakenPartial takePartial(const fs::path& path, const fs::path& validatorPath, const fs::path& destination,
                         std::optional<std::int64_t> total, std::optional<std::string> wanted,
                         const ModelDownloadProgressReporter& onProgress, std::stop_token stop, FirstByteWatch* watch) {
    constexpr int attempts = 4;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return {};
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return {};
        }
        markTaker(fd, true);
        bool waited = false;
        std::int64_t shown = 0;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                ::close(fd);
                return {};
            }
            waited = true;
            if (!wanted)
                if (const auto validator = readResumeValidator(validatorPath)) wanted = validator->sha256;
            struct stat now {};
            if (::fstat(fd, &now) == 0 && now.st_size > shown) {
                shown = now.st_size;
                if (watch != nullptr) watch->arrived();
                std::optional<double> fraction;
                if (total) fraction = static_cast<double>(shown) / static_cast<double>(*total);
                onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::downloading, fraction, shown, total,
                                                        std::nullopt, std::nullopt, std::nullopt));
            }
            if (!pauseUnlessStopped(stop, partialPollInterval)) {
                ::close(fd);
                return {.stopped = true};
            }
        }
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && sameFile(named, opened)) {
            markTaker(fd, false);
            return {.fd = fd};
        }
        ::close(fd);
        // The partial is gone from its name: the download that held it put it in place, or was
        // cancelled and removed it.
        if (waited && wanted)
            if (auto whole = verifiedAt(destination, total.value_or(0), *wanted, stop)) return {.finished = std::move(whole)};
        if (stop.stop_requested()) return {.stopped = true};
    }
    return {};
}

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

PartialDiscard discardPartial(const fs::path& destination) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = "." + destination.filename().string() + ".";
    removeLeftoversWithPrefix(folder, prefix);
    const fs::path partial = folder / (prefix + "incomplete");
    const fs::path validator = folder / (prefix + "resume");
    const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) return PartialDiscard::held;
        ::unlink(validator.c_str());
        return PartialDiscard::removed;
    }
    // Removed under its lock, so that no download takes it up between the look and the removal;
    // one that waits to take it (another instance's) is handed it whole.
    PartialDiscard outcome = PartialDiscard::held;
    struct stat opened {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(partial.c_str(), &named) == 0 &&
        sameFile(opened, named)) {
        if (hasTaker(fd)) outcome = PartialDiscard::handedOver;
        else if (::unlink(partial.c_str()) == 0) {
            ::unlink(validator.c_str());
            outcome = PartialDiscard::removed;
        }
    }
    ::close(fd);
    return outcome;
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

namespace {

// What the repository's listing says of a file, page by page until it turns up: its entry, or why
// there is none (`error`: the Hub silent, a stop, a transport failure, an error status; no error
// when the listing answered without the file).
struct ListingLook {
    std::optional<HuggingFaceFileListing::Entry> entry;
    std::optional<LiveModelFileDownloadError> error;
};

ListingLook readListing(const HubFile& file, HTTPDownloading& transport, std::stop_token stop,
                        std::chrono::duration<double> limit) {
    // Its own time limit: a slow listing is not the file's first byte failing to come.
    FirstByteWatch watch(limit, stop);
    std::optional<std::string> pageURL =
        HuggingFaceFileListing::url(file.baseURL, file.repository, file.revision, file.fileName);
    for (int page = 0; page < listingPageLimit && pageURL; ++page) {
        HTTPRequest listingRequest;
        listingRequest.url = *pageURL;
        listingRequest.headers.set("Accept", "application/json");
        std::string body;
        bool listed = false;
        int status = 0;
        std::optional<std::string> link;
        HTTPBodyReceiver receiver;
        receiver.onResponse = [&](const HTTPResponse& head) {
            link = head.headers.value("Link");
            status = head.status;
            return listed = head.status >= 200 && head.status <= 299;
        };
        receiver.onBytes = [&](std::string_view bytes) {
            if (bytes.size() > listingLimitBytes - body.size()) return listed = false;
            body.append(bytes);
            return true;
        };
        const auto listing = transport.download(listingRequest, receiver, watch.token());
        if (stop.stop_requested()) return {std::nullopt, LiveModelFileDownloadError::cancelledError()};
        if (watch.missed()) return {std::nullopt, hubSilentError(watch)};
        if (!listing) {
            LiveModelFileDownloadError error{.kind = Kind::transport};
            error.transportError = listing.error();
            return {std::nullopt, error};
        }
        if (!listed) {
            LiveModelFileDownloadError error{.kind = Kind::invalidResponse};
            error.status = status;
            return {std::nullopt, error};
        }
        if (auto entry = HuggingFaceFileListing::find(body, file.fileName)) return {std::move(entry), std::nullopt};
        pageURL = link ? HuggingFaceFileListing::nextPage(*link, *pageURL) : std::nullopt;
    }
    return {};
}

// ".<name>.not-as-listed" beside the destination: the listing's SHA-256 that the Hub's own file
// did not have when it was fetched whole.
fs::path notAsListedPath(const fs::path& destination) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    return folder / ("." + destination.filename().string() + ".not-as-listed");
}

std::optional<std::string> notedNotAsListed(const fs::path& destination) {
    std::ifstream in(notAsListedPath(destination));
    std::string line;
    if (!std::getline(in, line) || !line.starts_with("sha256 ")) return std::nullopt;
    auto digest = line.substr(7);
    if (!Sha256::isHexDigest(digest)) return std::nullopt;
    return digest;
}

}  // namespace

std::expected<HuggingFaceFileListing::Entry, LiveModelFileDownloadError> listedEntry(const HubFile& file,
                                                                                    HTTPDownloading& transport,
                                                                                    std::stop_token stop,
                                                                                    std::chrono::duration<double> limit) {
    auto look = readListing(file, transport, stop, limit);
    if (look.error) return std::unexpected(std::move(*look.error));
    if (!look.entry) {
        LiveModelFileDownloadError error{.kind = Kind::invalidResponse};
        error.status = 404;
        return std::unexpected(error);
    }
    if (!look.entry->sha256) return std::unexpected(LiveModelFileDownloadError{.kind = Kind::checksumUnavailable});
    return std::move(*look.entry);
}

void forgetNotAsListed(const fs::path& destination) { ::unlink(notAsListedPath(destination).c_str()); }

std::expected<VerifiedFile, LiveModelFileDownloadError> downloadVerified(const HubFile& file, const fs::path& destination,
                                                                         std::int64_t approximateBytes,
                                                                         HTTPDownloading& transport,
                                                                         const ModelDownloadProgressReporter& onProgress,
                                                                         std::stop_token stop, HTTPRequest::LeastRate leastRate,
                                                                         std::chrono::duration<double> firstByteLimit) {
    onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::resolving, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    // The listing is small; a failure to read it (a slow one included) leaves the reply's ETag to
    // vouch for the file. A large folder comes in pages: they are followed until the file turns up.
    auto look = readListing(file, transport, stop, firstByteLimit);
    if (stop.stop_requested()) return std::unexpected(LiveModelFileDownloadError::cancelledError());
    const auto& entry = look.entry;
    // The file's own wait for its first byte starts with its own request.
    FirstByteWatch watch(firstByteLimit, stop);

    HTTPRequest request;
    request.url = file.baseURL + "/" + HuggingFaceHub::percentEncodedPath(file.repository) + "/resolve/" +
                  HuggingFaceHub::percentEncodedPath(file.revision) + "/" + HuggingFaceHub::percentEncodedPath(file.fileName);
    request.leastRate = leastRate;
    DigestCheck check;
    if (entry && entry->sha256) check.sha256 = entry->sha256;
    else check.fromReply = true;
    // The Hub's file did not match this very listing last time: fetching it again brings the same.
    if (check.sha256 && notedNotAsListed(destination) == check.sha256)
        return std::unexpected(LiveModelFileDownloadError{.kind = Kind::knownNotAsListed});
    if (entry) return transfer(request, destination, entry->size, true, check, transport, onProgress, stop, &watch, true);
    return transfer(request, destination, approximateBytes, false, check, transport, onProgress, stop, &watch, true);
}

namespace {

[[nodiscard]]
std::expected<VerifiedFile, LiveModelFileDownloadError> transfer(const HTTPRequest& request, const fs::path& destination,
                                                                 std::int64_t expectedBytes, bool verifyExactSize,
                                                                 const std::optional<DigestCheck>& check,
                                                                 HTTPDownloading& transport,
                                                                 const ModelDownloadProgressReporter& onProgress,
                                                                 std::stop_token stop, FirstByteWatch* watch, bool resumable) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code folderError;
    fs::create_directories(folder, folderError);
    if (folderError) return std::unexpected(fileSystemError("create the folder of", folder, folderError.value()));

    const std::string prefix = "." + destination.filename().string() + ".";
    removeLeftoversWithPrefix(folder, prefix);
    // A Hub file's partial keeps one name, so that a download cut short, stopped, killed or
    // crashed goes on from it next time; one that another download holds is waited for.
    const fs::path validatorPath = folder / (prefix + "resume");
    fs::path temporaryPath = folder / (prefix + "incomplete");
    const std::optional<std::int64_t> listedTotal = expectedBytes >= 1 ? std::optional(expectedBytes) : std::nullopt;
    int fd = -1;
    if (resumable) {
        auto taken = takePartial(temporaryPath, validatorPath, destination, listedTotal,
                                 check ? check->sha256 : std::nullopt, onProgress, stop, watch);
        if (taken.finished) return std::move(*taken.finished);
        if (taken.stopped) return std::unexpected(LiveModelFileDownloadError::cancelledError());
        fd = taken.fd;
    }
    const bool resuming = fd >= 0;
    if (!resuming) {
        temporaryPath = folder / (prefix + UUID::random().uuidString() + ".incomplete");
        errno = 0;
        fd = createLockedTemporary(temporaryPath);
    }
    if (fd < 0) {
        const int cause = errno;
        LiveModelFileDownloadError error{.kind = Kind::cannotCreateTemporaryFile};
        error.path = temporaryPath;
        // Why it could not ("read-only", "permission denied", a full disk) is what the person acts on.
        if (cause != 0) error.code = std::error_code(cause, std::generic_category());
        return std::unexpected(error);
    }
    TemporaryFile temporary(temporaryPath, fd);
    const auto dropValidator = [&] {
        if (resuming) ::unlink(validatorPath.c_str());
    };
    // A stop is a cut like any other: the partial stays for the next download with what vouches
    // for it; only the person's Cancel removes it (`discardPartial`).
    const auto keepIfResumable = [&] {
        std::error_code gone;
        if (resuming && fs::is_regular_file(fs::symlink_status(validatorPath, gone))) temporary.keepForResuming();
        else dropValidator();
    };
    if (stop.stop_requested()) {
        keepIfResumable();
        return std::unexpected(LiveModelFileDownloadError::cancelledError());
    }

    std::optional<LiveModelFileDownloadError> terminalError;
    bool terminalIsCut = false;  // the error leaves the partial sound for the next try
    bool partialReply = false;   // the accepted reply is the rest of the partial (206)
    std::optional<HTTPResponse> accepted;
    std::optional<std::int64_t> total = expectedBytes >= 1 ? std::optional(expectedBytes) : std::nullopt;
    std::int64_t receivedBytes = 0;
    const std::int64_t limit = sizeLimit(expectedBytes, verifyExactSize);
    std::optional<Sha256> digest;
    if (check) digest.emplace();
    // The digest the body must have, known before the body: a body nobody vouches for is not fetched.
    std::optional<std::string> wanted = check ? check->sha256 : std::nullopt;

    // What the partial already holds is asked for no more: the rest comes with "Range", and only
    // while the Hub's file is the one it came from ("If-Range"); the whole file's digest is still
    // checked at the end.
    HTTPRequest sent = request;
    std::int64_t offset = 0;
    std::optional<ResumeValidator> validator;
    if (resuming && digest) {
        validator = readResumeValidator(validatorPath);
        struct stat info {};
        const std::int64_t kept = ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
        const bool sameFile = validator && (!wanted || *wanted == validator->sha256);
        const bool shortOfTheEnd = !(verifyExactSize && expectedBytes >= 1) || kept < expectedBytes;
        if (kept > 0 && sameFile && shortOfTheEnd && temporary.readInto(*digest, kept, stop)) {
            offset = receivedBytes = kept;
            sent.headers.set("Range", "bytes=" + std::to_string(kept) + "-");
            sent.headers.set("If-Range", validator->etag);
        } else {
            validator.reset();
            digest.emplace();
            if (const int failure = temporary.restart(); failure != 0) {
                dropValidator();
                return std::unexpected(fileSystemError("write", temporary.path(), failure));
            }
        }
    }
    if (stop.stop_requested()) {
        keepIfResumable();
        return std::unexpected(LiveModelFileDownloadError::cancelledError());
    }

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
        // A part of the file other than the one asked for (or a part when the whole was asked
        // for) says nothing against the bytes kept so far: they stay for the next try.
        if (head.status == 206 && (offset == 0 || contentRangeStart(head.headers) != offset)) {
            LiveModelFileDownloadError error{.kind = Kind::wrongRange};
            error.status = head.status;
            error.expectedBytes = offset;
            error.actualBytes = contentRangeStart(head.headers).value_or(-1);
            terminalError = error;
            terminalIsCut = offset > 0;
            return false;
        }
        partialReply = head.status == 206;
        if (!partialReply && offset > 0) {
            // The whole file: the Hub's file changed since the partial was written. It starts over.
            if (const int failure = temporary.restart(); failure != 0) {
                terminalError = fileSystemError("write", temporary.path(), failure);
                return false;
            }
            digest.emplace();
            offset = receivedBytes = 0;
            validator.reset();
        }
        if (check && !wanted) wanted = digestOfEtag(head.headers);
        if (check && !wanted) {
            terminalError = LiveModelFileDownloadError{.kind = Kind::checksumUnavailable};
            return false;
        }
        // The rest of a file the Hub now vouches for as another: the partial is not part of it.
        if (validator && wanted && *wanted != validator->sha256) {
            terminalError = LiveModelFileDownloadError{.kind = Kind::checksumMismatch};
            return false;
        }
        const auto bodyLength = announcedLength(head.headers);
        const auto announced = bodyLength ? std::optional(offset + *bodyLength) : std::nullopt;
        const auto tooShort = [&] { return announced && verifyExactSize && *announced < expectedBytes; };
        // A reply that says it is too long is refused before a byte of it is written; one shorter
        // than the listing says is not the file listed.
        // A part may end before the file does (the rest comes on the next try); only a whole
        // reply that announces another size than listed is not the file listed.
        const bool wrongLength = announced && verifyExactSize && (partialReply ? *announced > expectedBytes : *announced != expectedBytes);
        if (announced && limit > 0 && (*announced > limit || wrongLength)) {
            LiveModelFileDownloadError error{.kind = verifyExactSize ? Kind::sizeMismatch : Kind::tooLarge};
            if (check && tooShort()) error.kind = Kind::shorterThanListed;
            error.expectedBytes = verifyExactSize ? expectedBytes : limit;
            error.actualBytes = *announced;
            terminalError = error;
            return false;
        }
        accepted = head;
        if (!total) total = announced;
        if (resuming) {
            // Written before the body: a download killed after its first byte can still resume.
            const auto etag = strongEtag(head.headers);
            if (!etag || !wanted ||
                !writeFileAtomically(validatorPath, "etag " + *etag + "\nsha256 " + *wanted + "\n", 0644))
                dropValidator();
        }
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
            // A full disk is a cut: what arrived whole stays, and the next try asks for the rest.
            if (failure == ENOSPC || failure == EDQUOT) {
                terminalIsCut = temporary.truncateTo(receivedBytes) == 0;
            }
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

    const auto exchange = transport.download(sent, receiver, watch != nullptr ? watch->token() : stop);
    const int closeFailure = temporary.finish();
    // A cut (the line, the Hub going silent, a full disk, a stop, a kill) keeps the partial with
    // what validates it for the next download; a body proved wrong leaves nothing.
    const auto failed = [&](LiveModelFileDownloadError error, bool cut = false) {
        std::error_code gone;
        if (cut && resuming && closeFailure == 0 && fs::is_regular_file(fs::symlink_status(validatorPath, gone)))
            temporary.keepForResuming();
        else dropValidator();
        return std::unexpected(std::move(error));
    };

    if (terminalError) return failed(*terminalError, terminalIsCut);
    if (watch != nullptr && watch->missed() && !stop.stop_requested()) return failed(hubSilentError(*watch), true);
    if (stop.stop_requested() || (!exchange && exchange.error().is(HTTPError::Code::cancelled)))
        return failed(LiveModelFileDownloadError::cancelledError(), true);
    if (!exchange) {
        LiveModelFileDownloadError error{.kind = Kind::transport};
        error.transportError = exchange.error();
        return failed(error, true);
    }
    if (closeFailure != 0) return failed(fileSystemError("write", temporary.path(), closeFailure));
    if (partialReply && verifyExactSize && expectedBytes >= 1 && receivedBytes < expectedBytes) {
        // A part that ended before the file did: the next try asks for the rest.
        LiveModelFileDownloadError error{.kind = Kind::cutShort};
        error.expectedBytes = expectedBytes;
        error.actualBytes = receivedBytes;
        return failed(error, true);
    }
    if (verifyExactSize && expectedBytes >= 1 && receivedBytes != expectedBytes) {
        // The body ended where its reply said: the Hub's file is not the one its listing describes.
        LiveModelFileDownloadError error{.kind = check && receivedBytes < expectedBytes ? Kind::shorterThanListed
                                                                                         : Kind::sizeMismatch};
        error.expectedBytes = expectedBytes;
        error.actualBytes = receivedBytes;
        return failed(error);
    }
    if (!accepted) return failed(LiveModelFileDownloadError{.kind = Kind::missingResponse});
    VerifiedFile verified{*accepted, receivedBytes, {}};
    if (check) {
        if (!wanted) return failed(LiveModelFileDownloadError{.kind = Kind::checksumUnavailable});
        verified.sha256 = digest->finishHex();
        if (verified.sha256 != *wanted) {
            // The whole file came in one reply, of the size listed, and is still not what the Hub's
            // listing vouches for: the Hub's file does not match its own listing, and it is noted so that
            // no take fetches it again until the listing changes. Bytes joined to a partial prove
            // nothing of the kind: the partial may be what was damaged.
            if (offset > 0 || partialReply || check->fromReply)
                return failed(LiveModelFileDownloadError{.kind = Kind::checksumMismatch});
            (void)writeFileAtomically(notAsListedPath(destination), "sha256 " + *wanted + "\n", 0644);
            return failed(LiveModelFileDownloadError{.kind = Kind::digestNotAsListed});
        }
    }

    // One rename: readers of the destination see the old file or the whole new one, never a gap.
    if (std::rename(temporary.path().c_str(), destination.c_str()) != 0)
        return failed(fileSystemError("move", destination, errno));
    temporary.handOver();
    dropValidator();
    if (check) forgetNotAsListed(destination);
    return verified;
}

}  // namespace

}  // namespace quorlane::LiveModelFileDownloader
