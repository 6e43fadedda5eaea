/*
 * Keeps preferences in memory as a JSON object and carries each change over to the file one entry
 * at a time. Reads are answered from the copy loaded at construction, so what other programs write
 * to the file later is not seen by value(). A change goes into that copy first and then through
 * writeLocked(), which reads the file afresh, edits the one key in its text and writes it with the
 * snapshot it read as the basis, starting over when the file changed in between. One mutex guards
 * the copy and the outcome of the latest write.
 */
#include "base/FilePreferencesStore.hpp"

#include <cerrno>
#include <cstring>
#include <expected>
#include <utility>

#include "base/Json.hpp"
#include "base/JsonTextChange.hpp"
#include "base/Log.hpp"
#include "base/RegularFile.hpp"
#include "base/UserFile.hpp"

namespace quorlane {

namespace {

// Far above any real preferences file; a larger file is not ours to load into memory.
constexpr std::size_t kMaximumFileSize = 4 * 1024 * 1024;

// The file's object; none when there is no file; an error text when it cannot be read as one.
std::expected<std::optional<nlohmann::ordered_json>, std::string> documentOf(
    const std::expected<FileSnapshot, int>& file) {
    if (!file) {
        // ENOTDIR means a parent in the path is no folder, so the file cannot exist either; both
        // count as missing, not as unreadable.
        if (file.error() == ENOENT || file.error() == ENOTDIR) return std::nullopt;
        return std::unexpected(std::string(std::strerror(file.error())));
    }
    // With exceptions off, malformed text comes back as a discarded value; an empty file does too,
    // and so counts as an error here, unlike a missing one.
    auto parsed = nlohmann::ordered_json::parse(file->bytes.begin(), file->bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(std::string("not a JSON object"));
    return std::optional(std::move(parsed));
}

std::expected<std::optional<nlohmann::ordered_json>, std::string> readFileDocument(const std::filesystem::path& file) {
    return documentOf(UserFile::read(file, kMaximumFileSize));
}

// Writes made again over what another program wrote meanwhile, this many times at most.
constexpr int kWriteAttempts = 8;

nlohmann::json readDocument(const std::filesystem::path& file) {
    auto document = readFileDocument(file);
    if (!document) {
        Log::app().warn("Ignoring unreadable preferences file {} ({}); it is left as it is", file.string(),
                        document.error());
        return nlohmann::json::object();
    }
    if (!*document) return nlohmann::json::object();
    return nlohmann::json::parse((*document)->dump());
}

std::optional<PreferenceValue> fromJson(const nlohmann::json& v) {
    if (v.is_boolean()) return PreferenceValue(v.get<bool>());
    // is_number_integer() is true for unsigned numbers as well, so this test comes first.
    // 9223372036854775807 still fits and stays an integer; 9223372036854775808 does not and
    // becomes a double, which can lose low digits.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return PreferenceValue(static_cast<std::int64_t>(u));
        return PreferenceValue(static_cast<double>(u));
    }
    if (v.is_number_integer()) return PreferenceValue(v.get<std::int64_t>());
    if (v.is_number_float()) return PreferenceValue(v.get<double>());
    if (v.is_string()) return PreferenceValue(v.get<std::string>());
    return std::nullopt;  // arrays, objects and nulls are kept in the file but are no preference
}

nlohmann::json toJson(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) return jsonNumber(v);
            else return nlohmann::json(v);
        },
        value);
}

}  // namespace

FilePreferencesStore::FilePreferencesStore(std::filesystem::path file)
    : path_(std::move(file)), document_(std::make_unique<nlohmann::json>(readDocument(path_))) {
    // Links are followed on writing, so the sweep uses the target's folder and name; the path
    // itself serves when no target can be had.
    const auto landing = UserFile::target(path_).value_or(path_);
    sweepAtomicTemporaries(landing.parent_path(), landing.filename().string());
}

FilePreferencesStore::~FilePreferencesStore() = default;

std::optional<PreferenceValue> FilePreferencesStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = document_->find(key);
    if (it == document_->end()) return std::nullopt;
    // An array, object or null under this key answers none, the same as a missing key.
    return fromJson(*it);
}

void FilePreferencesStore::setValue(std::string_view key, PreferenceValue value) {
    std::lock_guard lock(mutex_);
    (*document_)[std::string(key)] = toJson(value);
    // The copy already holds the value, so it stays in force for this run even when the write
    // fails.
    writeLocked(std::string(key));
}

void FilePreferencesStore::removeValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto it = document_->find(key);
    if (it == document_->end()) return;
    document_->erase(it);
    writeLocked(std::string(key));
}

std::optional<AtomicFileError> FilePreferencesStore::lastWriteError() const {
    std::lock_guard lock(mutex_);
    return lastWriteError_;
}

// The caller must hold `mutex_` and have changed `document_` already, since the key's presence
// there tells a set from a removal. Each failure returns through `fail`, leaving the error for
// lastWriteError().
void FilePreferencesStore::writeLocked(const std::string& key) {
    auto fail = [&](AtomicFileError error) {
        Log::app().error("Could not save preferences to {}: {}", path_.string(), error.describe());
        lastWriteError_ = std::move(error);
    };
    auto made = ensurePrivateFolder(path_.parent_path().empty() ? "." : path_.parent_path());
    if (!made) return fail(made.error());
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const auto file = UserFile::read(UserFile::target(path_).value_or(path_), kMaximumFileSize);
        auto onDisk = documentOf(file);
        if (!onDisk) return fail(AtomicFileError{"read (" + onDisk.error() + "; left as it is)", EINVAL});
        // What a failed in-place write could not undo is not the person's text: theirs was before it.
        std::string_view basisText = file ? std::string_view(file->bytes) : std::string_view();
        if (file && torn_ && UserFile::isTornWrite(file->bytes, torn_->first, torn_->second)) {
            basisText = torn_->first;
            onDisk = documentOf(FileSnapshot{torn_->first, file->identity});
        }
        if (!onDisk) return fail(AtomicFileError{"read (" + onDisk.error() + "; left as it is)", EINVAL});
        std::string text;
        if (*onDisk) {
            // Only this entry changes: the person's numbers, escapes, layout and line ends stay
            // byte for byte.
            const nlohmann::json before = nlohmann::json::parse((*onDisk)->dump());
            nlohmann::json after = before;
            if (const auto it = document_->find(key); it != document_->end()) after[key] = *it;
            else after.erase(key);
            auto edited = JsonTextChange::applied(basisText, before, after);
            if (!edited) return fail(AtomicFileError{"read (not a JSON object; left as it is)", EINVAL});
            // Compared with the bytes on disk, so that no write happens when the edit changes
            // nothing.
            if (*edited == file->bytes) break;  // holds the value already
            text = std::move(*edited);
        } else {
            // With no file yet, the whole copy is written, earlier changes included. Invalid UTF-8
            // is replaced, since dump() would otherwise throw.
            text = document_->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        }
        auto written = UserFile::writeOver(path_, text, file ? std::optional(*file) : std::nullopt);
        if (written) break;
        const auto& e = written.error();
        switch (e.kind) {
        case UserFileError::Kind::changed:
            // `continue` here belongs to the loop, which reads the file anew and edits that. With
            // 8 attempts, numbers 0 to 6 start over and number 7 gives up.
            if (attempt + 1 < kWriteAttempts) continue;
            return fail(AtomicFileError{"kept changing while it was written", EAGAIN});
        case UserFileError::Kind::notRegularFile: return fail(AtomicFileError{"not a regular file; left as it is", e.code});
        case UserFileError::Kind::readOnly: return fail(AtomicFileError{"read-only; left as it is", e.code});
        case UserFileError::Kind::otherOwner: return fail(AtomicFileError{"another user's file; left as it is", e.code});
        case UserFileError::Kind::missingFolder: return fail(AtomicFileError{"link into a missing folder", e.code});
        case UserFileError::Kind::write:
            if (e.torn && file) torn_ = std::pair(file->bytes, text);
            return fail(AtomicFileError{e.operation, e.code});
        }
        std::unreachable();
    }
    // Reached by both breaks: after a write, and when the file held the value already. Either way
    // an earlier error no longer stands.
    torn_.reset();
    lastWriteError_.reset();
}

}  // namespace quorlane
