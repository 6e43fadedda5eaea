#include "base/InPlaceWrite.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"

namespace quorlane::InPlaceWrite {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view recordHeading = "quorlane in-place write 1\n";

std::unexpected<UserFileError> inPlaceFailure(const char* operation, const fs::path& path, int code = errno) {
    return std::unexpected(UserFileError{UserFileError::Kind::write, operation, code, path, 0});
}

[[nodiscard]] bool putAll(int fd, std::string_view bytes, off_t offset) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// One "<name> <size>\n<bytes>\n" part of a record, taken off the front of `text`.
std::optional<std::string> takePart(std::string_view& text, std::string_view name) {
    if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ' ') return std::nullopt;
    text.remove_prefix(name.size() + 1);
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end == text.data() + text.size() || *end != '\n') return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    if (text.size() < size + 1 || text[size] != '\n') return std::nullopt;
    std::string out(text.substr(0, size));
    text.remove_prefix(size + 1);
    return out;
}

void syncFolderHolding(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Takes space for `size` bytes before the first old byte changes, so that a full disk leaves the
// file as it was. Where the file system reserves nothing, the part of the new text past the old
// end is written there first: the file never grows by zeros a reader could take for text. 0 or
// an errno.
int reserveFor(int fd, off_t currentSize, std::string_view bytes) {
    const auto size = static_cast<off_t>(bytes.size());
    if (size <= currentSize) return 0;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    if (putAll(fd, bytes.substr(static_cast<std::size_t>(currentSize)), currentSize)) return 0;
    const int error = errno;
    (void)::ftruncate(fd, currentSize);
    return error;
}

}  // namespace

std::string Record::text() const {
    const std::string name = file.string();
    std::string out(recordHeading);
    out.reserve(out.size() + name.size() + before.size() + after.size() + 64);
    for (const auto& [label, part] : {std::pair<std::string_view, std::string_view>{"file", name},
                                      {"before", before}, {"after", after}}) {
        out.append(label).append(" ").append(std::to_string(part.size())).append("\n");
        out.append(part).append("\n");
    }
    return out;
}

std::optional<Record> Record::parse(std::string_view text) {
    if (!text.starts_with(recordHeading)) return std::nullopt;
    text.remove_prefix(recordHeading.size());
    auto file = takePart(text, "file");
    auto before = file ? takePart(text, "before") : std::nullopt;
    auto after = before ? takePart(text, "after") : std::nullopt;
    if (!after || !text.empty() || file->empty()) return std::nullopt;
    return Record{fs::path(std::move(*file)), std::move(*before), std::move(*after)};
}

Outcome judge(const Record& record, std::string_view found) {
    if (found == record.after) return Outcome::finished;
    if (found == record.before) return Outcome::notStarted;
    return UserFile::isTornWrite(found, record.before, record.after) ? Outcome::torn : Outcome::editedSince;
}

std::expected<void, UserFileError> rewrite(const fs::path& file, std::string_view bytes,
                                           const std::optional<FileSnapshot>& basis,
                                           const std::vector<fs::path>& records) {
    FileDescriptor out(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out.get() < 0) return inPlaceFailure("open", file);
    struct stat st{};
    if (::fstat(out.get(), &st) != 0) return inPlaceFailure("stat", file);
    if (!S_ISREG(st.st_mode)) return std::unexpected(UserFileError{UserFileError::Kind::notRegularFile, "", EINVAL, file, 0});
    auto old = UserFile::readOpen(out.get(), static_cast<std::size_t>(st.st_size) + (1 << 20));
    if (!old) return inPlaceFailure("read", file, old.error());
    if (basis && *old != *basis) return std::unexpected(UserFileError{UserFileError::Kind::changed, "", 0, file, 0});

    // The first folder that takes the record keeps it: a full or unwritable state folder leaves
    // it to the next one rather than keeping the file from a save its own disk has room for.
    fs::path record;
    if (!records.empty()) {
        const std::string text = Record{file, old->bytes, std::string(bytes)}.text();
        int refused = 0;
        for (const auto& candidate : records) {
            auto kept = ensurePrivateFolder(candidate.parent_path());
            if (kept) kept = writeFileAtomically(candidate, text, 0600);
            if (kept) {
                record = candidate;
                break;
            }
            if (refused == 0) refused = kept.error().code;
        }
        if (record.empty())
            return inPlaceFailure(("keep its text first in " + records.front().parent_path().string()).c_str(), file,
                                  refused);
    }
    const auto dropRecord = [&] {
        if (record.empty()) return;
        ::unlink(record.c_str());
        syncFolderHolding(record);
    };
    if (const int error = reserveFor(out.get(), old->identity.size, bytes); error != 0) {
        dropRecord();
        return inPlaceFailure("reserve space", file, error);
    }
    auto fail = [&](const char* operation) {
        auto error = inPlaceFailure(operation, file);
        const bool restored = putAll(out.get(), old->bytes, 0) &&
                              ::ftruncate(out.get(), static_cast<off_t>(old->bytes.size())) == 0 &&
                              ::fsync(out.get()) == 0;
        error.error().torn = !restored;
        if (restored) dropRecord();  // else it stays: the next run puts the old text back
        return error;
    };
    if (!putAll(out.get(), bytes, 0)) return fail("write");
    if (::ftruncate(out.get(), static_cast<off_t>(bytes.size())) != 0) return fail("truncate");
    if (::fsync(out.get()) != 0) return fail("sync");
    dropRecord();
    // A rename over this name meanwhile: the text written went to the other names only.
    struct stat now{};
    if (basis && (::lstat(file.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev))
        return std::unexpected(UserFileError{UserFileError::Kind::changed, "", 0, file, 0});
    if (::close(out.release()) != 0) return inPlaceFailure("close", file);
    return {};
}

}  // namespace quorlane::InPlaceWrite
