#include "settings/FileConfigurationStore.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/RegularFile.hpp"
#include "base/UserFile.hpp"
#include "base/XdgDirectories.hpp"
#include "settings/ConfigurationDocument.hpp"

namespace fs = std::filesystem;

namespace quorlane {

namespace {

// Far above any real settings file; a larger one is treated as unreadable rather than loaded.
constexpr std::size_t maximumFileBytes = 64 << 20;
// An emptied file younger than this is being written by an editor (truncate, then write).
constexpr auto emptiedFileSettles = std::chrono::seconds(2);
// How long a save waits for such a file to be written before it holds its change.
constexpr auto emptiedFileWait = std::chrono::milliseconds(1000);
// How often a save reads the file again when another program wrote it while it saved.
constexpr int saveAttempts = 8;

// The whole file, or errno. Only regular files are read: a folder gives EISDIR, and a FIFO or a
// device gives EINVAL instead of blocking the caller.
[[nodiscard]] std::expected<std::string, int> readWhole(const fs::path& path) {
    return RegularFile::read(path, maximumFileBytes);
}

bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// Whether the file was changed so recently that an editor may still be writing it.
bool changedJustNow(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - changed < emptiedFileSettles;
}

// The file as it is; an empty one that was emptied just now is given a moment to be written.
[[nodiscard]] std::expected<FileSnapshot, int> readSettled(const fs::path& path) {
    auto file = UserFile::read(path, maximumFileBytes);
    const auto giveUp = std::chrono::steady_clock::now() + emptiedFileWait;
    while (file && file->bytes.empty() && changedJustNow(path) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        file = UserFile::read(path, maximumFileBytes);
    }
    return file;
}

// Beside config.json in the program's own folder (never in the dotfiles a link leads to): the
// change the file could not take when the program quit, applied at the next launch.
fs::path heldRecordPath(const fs::path& file) { return file.parent_path() / (file.filename().string() + ".unsaved"); }

struct HeldRecord {
    Configuration before;  // the settings the change was made against
    Configuration change;
};

std::optional<HeldRecord> readHeldRecord(const fs::path& path) {
    auto bytes = RegularFile::read(path, maximumFileBytes);
    if (!bytes) return std::nullopt;
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object() || !json.contains("before") || !json.contains("change")) return std::nullopt;
    auto before = ConfigurationDocument::read(json["before"].dump(), Configuration::defaultValue());
    auto change = ConfigurationDocument::read(json["change"].dump(), Configuration::defaultValue());
    if (!before || !change) return std::nullopt;
    return HeldRecord{before->configuration, change->configuration};
}

std::string heldRecordText(const Configuration& before, const Configuration& change) {
    nlohmann::json out = nlohmann::json::object();
    out["before"] = nlohmann::json::parse(ConfigurationDocument::fresh(before));
    out["change"] = nlohmann::json::parse(ConfigurationDocument::fresh(change));
    return out.dump(2) + "\n";
}

std::string userName(uid_t uid) {
    struct passwd entry{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "user " + std::to_string(uid);
}

ConfigurationStoreError fromUserFileError(const UserFileError& error) {
    using Kind = ConfigurationStoreError::Kind;
    ConfigurationStoreError out{Kind::write, error.operation, error.code, error.path.string(), ""};
    switch (error.kind) {
    case UserFileError::Kind::notRegularFile: out.kind = Kind::notRegularFile; break;
    case UserFileError::Kind::readOnly: out.kind = Kind::readOnly; break;
    case UserFileError::Kind::otherOwner:
        out.kind = error.linkedReadOnly ? Kind::linkedReadOnly : Kind::otherOwner;
        out.detail = userName(error.owner);
        break;
    case UserFileError::Kind::changed: out.kind = Kind::changing; break;
    case UserFileError::Kind::missingFolder: out.kind = Kind::missingFolder; break;
    case UserFileError::Kind::write: break;
    }
    return out;
}

}  // namespace

std::string ConfigurationStoreError::describe() const {
    const std::string where = path.empty() ? "" : " " + path;
    std::string out;
    switch (kind) {
    case Kind::createFolder: out = "could not create the folder of the settings file" + where; break;
    case Kind::write: out = "could not write the settings file" + where; break;
    case Kind::notRegularFile:
        return "the settings file" + where + " is not a regular file (a named pipe, a device or a folder); it was left as it is";
    case Kind::unreadable: return "the settings file" + where + " cannot be read as settings (" + detail + ")";
    case Kind::busy: return "the settings file" + where + " is empty: another program may be writing it";
    case Kind::changing: return "the settings file" + where + " kept changing while Quorlane saved into it";
    case Kind::linkedReadOnly:
        return "config.json is a link to" + where + ", which belongs to " + detail +
               " and cannot be written by you, so Quorlane cannot save settings there";
    case Kind::readOnly: return "the settings file" + where + " is read-only, so it was left as it is";
    case Kind::otherOwner:
        return "the settings file" + where + " belongs to " + detail + ", so it was left as it is";
    case Kind::missingFolder:
        return "config.json is a link to" + where + ", whose folder does not exist, so nothing was written there";
    }
    if (!operation.empty()) out += " (" + operation + ")";
    return out + ": " + std::strerror(code);
}

std::string ConfigurationStoreError::advice() const {
    const std::string folder = path.empty() ? std::string("its folder") : fs::path(path).parent_path().string();
    const std::string retry = " Quorlane keeps the change and saves it as soon as it can.";
    switch (kind) {
    case Kind::notRegularFile:
        return "Remove it, or put a regular file in its place, for settings to be saved." + retry;
    case Kind::unreadable:
        return "Quorlane leaves the file as you wrote it and keeps the change; correct the file and the change "
               "is saved into it.";
    case Kind::busy:
        return "Quorlane keeps the change and saves it into the file once it holds text again (or writes the file "
               "anew once you delete it).";
    case Kind::changing: return "Quorlane keeps the change and saves it into the file once it stays still.";
    case Kind::linkedReadOnly:
        return "Changes made in Quorlane hold until it quits; to keep one, make it where that file comes from, or "
               "put a file of your own in place of the link.";
    case Kind::readOnly: return "Make it writable (chmod u+w) for settings to be saved." + retry;
    case Kind::otherOwner:
        return "Give it back to your user (sudo chown " + userName(::geteuid()) + " " + path +
               ") for settings to be saved." + retry;
    case Kind::missingFolder: return "Create " + folder + " (or check out your dotfiles) for settings to be saved." + retry;
    case Kind::createFolder:
    case Kind::write: break;
    }
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "Free some space on the disk that holds " + folder + "." + retry;
    case EACCES:
    case EPERM:
    case EROFS: return "Make " + folder + " writable for your user." + retry;
    default: return "Check that " + folder + " can be written." + retry;
    }
}

FileConfigurationStore::FileConfigurationStore(std::optional<fs::path> fileURL)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultFileURL()) {}

fs::path FileConfigurationStore::defaultFileURL() { return defaultFileURL(XdgDirectories::processEnvironment); }

fs::path FileConfigurationStore::defaultFileURL(const EnvironmentLookup& environment) {
    // The store needs some path; with no home folder at all it is relative to the working folder.
    const fs::path configHome = XdgDirectories::configHome(environment).value_or(".config");
    return configHome / "quorlane" / "config.json";
}

namespace {

// The file a write of config.json lands in: through its links, a dangling one included.
fs::path landingPath(const fs::path& file) { return UserFile::target(file).value_or(file); }

}  // namespace

Configuration FileConfigurationStore::loadFileLocked(const fs::path& path) {
    loadProblem_.reset();
    held_.reset();
    auto bytes = readWhole(path);
    if (!bytes) {
        if (!isMissing(bytes.error())) {
            Log::app().error("{} could not be read ({}); running on defaults", path.string(),
                             std::strerror(bytes.error()));
            loadProblem_ = "The settings file " + path.string() + " could not be read (" +
                           std::strerror(bytes.error()) + "), so Quorlane runs on its default settings." +
                           (bytes.error() == EINVAL || bytes.error() == EISDIR
                                ? " It is not a regular file and is left as it is: remove it, or put a regular file "
                                  "there, for settings to be saved."
                                : " It is left as it is: make it readable and restart Quorlane.");
        }
        known_ = Known{std::nullopt, Configuration::defaultValue()};
        return Configuration::defaultValue();
    }

    auto reading = ConfigurationDocument::read(*bytes, Configuration::defaultValue());
    if (!reading) {
        const std::string where = ConfigurationDocument::problem(*bytes).value_or("it is not a settings object");
        Log::app().error("{} cannot be read as settings ({}); running on defaults and leaving the file as it is",
                         path.string(), where);
        loadProblem_ = "The settings file " + path.string() + " cannot be read (" + where +
                       "), so Quorlane runs on its default settings. The file is left as you wrote it; changes "
                       "made meanwhile are saved into it once it reads again.";
        known_ = Known{std::move(*bytes), Configuration::defaultValue()};
        return Configuration::defaultValue();
    }
    if (!reading->fellBack.empty()) {
        std::string what;
        for (const auto& key : reading->fellBack) what += (what.empty() ? "" : ", ") + key;
        Log::app().error("{}: {} could not be decoded; using defaults for them and leaving the text as it is",
                         path.string(), what);
        loadProblem_ = "In the settings file " + path.string() + ", " + what +
                       " could not be read; Quorlane uses the default for " +
                       (reading->fellBack.size() == 1 ? "it" : "them") +
                       " and leaves your text as it is. Correct it in the file or in Settings.";
    }
    if (reading->clamped) Log::app().error("config.json had out-of-range values; clamping to sane bounds");
    known_ = Known{std::move(*bytes), reading->configuration};
    return reading->configuration;
}

Configuration FileConfigurationStore::load() {
    if (const auto folder = fileURL_.parent_path(); !folder.empty()) tightenPrivateFolder(folder);
    const fs::path path = landingPath(fileURL_);
    std::lock_guard lock(mutex_);
    const Configuration loaded = loadFileLocked(path);
    const fs::path recordPath = heldRecordPath(fileURL_);
    auto record = readHeldRecord(recordPath);
    recorded_.reset();
    if (!record) {
        std::error_code ec;
        if (fs::exists(recordPath, ec)) Log::app().error("{} cannot be read; the change in it is not applied", recordPath.string());
        return loaded;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 && isMissing(errno)) {
        // The person removed their settings file since: the change goes with it.
        Log::app().info("{} is gone; dropping the change kept from the last run", path.string());
        std::error_code removeError;
        fs::remove(recordPath, removeError);
        return loaded;
    }
    recorded_ = std::pair(record->before, record->change);
    known_->configuration = record->before;
    std::string notice;
    auto saved = saveLocked(record->change, notice);
    syncHeldRecordLocked();
    if (saved) {
        Log::app().info("{}: saved the change kept from the last run, which the file could not take then",
                        path.string());
        loadProblem_ = "A change made in Quorlane when the settings file " + path.string() +
                       " could not take it was kept, and is now saved in it.";
        return *saved;
    }
    Log::app().error("{}: the change kept from the last run is still held ({})", path.string(),
                     saved.error().describe());
    loadProblem_ = "The settings file " + path.string() + " still cannot take the change made in Quorlane before it " +
                   "last quit (" + saved.error().describe() + "). Quorlane runs with that change and saves it as " +
                   "soon as the file can take it.";
    return *held_;
}

std::optional<std::string> FileConfigurationStore::loadProblem() const {
    std::lock_guard lock(mutex_);
    return loadProblem_;
}

void FileConfigurationStore::sweepStaleTemporaries() const {
    const fs::path path = landingPath(fileURL_);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (const int removed = sweepAtomicTemporaries(folder, path.filename().string()); removed > 0)
        Log::app().info("removed {} temporary file(s) that interrupted saves left in {}", removed, folder.string());
}

std::optional<FileConfigurationStore::OutsideChange> FileConfigurationStore::readOutsideChange() {
    std::lock_guard lock(mutex_);
    const fs::path path = landingPath(fileURL_);
    auto snapshot = UserFile::read(path, maximumFileBytes);
    auto bytes = snapshot ? std::expected<std::string, int>(snapshot->bytes) : std::unexpected(snapshot.error());
    if (!bytes) {
        if (isMissing(bytes.error())) return std::nullopt;
        return OutsideChange{std::nullopt, "The settings file " + path.string() + " cannot be read (" +
                                               std::strerror(bytes.error()) +
                                               "); Quorlane goes on with the settings in force."};
    }
    if (known_ && known_->bytes == *bytes) return std::nullopt;
    if (bytes->empty()) return std::nullopt;  // the person's tools are writing it
    // What a failed in-place write left: the held change writes the file whole at its next try.
    if (torn_ && UserFile::isTornWrite(*bytes, torn_->before, torn_->after)) return std::nullopt;

    const Configuration before = known_ ? known_->configuration : Configuration::defaultValue();
    const Configuration running = held_ ? *held_ : before;
    auto reading = ConfigurationDocument::read(*bytes, running);
    if (!reading) {
        const std::string where = ConfigurationDocument::problem(*bytes).value_or("it is not a settings object");
        return OutsideChange{std::nullopt, "The settings file " + path.string() + " cannot be read (" + where +
                                               "); Quorlane goes on with the settings in force and leaves the file "
                                               "as you wrote it until it reads."};
    }
    if (!held_) {
        known_ = Known{std::move(*bytes), reading->configuration};
        return OutsideChange{Edit{reading->configuration, std::move(reading->fellBack)}, std::nullopt};
    }

    // The file reads again: the change held since it did not is made in it now.
    const auto text = ConfigurationDocument::withChange(*bytes, before, *held_);
    auto merged = text ? ConfigurationDocument::read(*text, *held_) : std::nullopt;
    if (!text || !merged) return std::nullopt;  // cannot happen for text that just read
    std::expected<void, ConfigurationStoreError> written;
    if (*text != *bytes) {
        if (writer_) written = writer_(path, *text);
        else if (auto done = UserFile::writeOver(fileURL_, *text, *snapshot, 0600); !done) {
            // Written again meanwhile: the watch brings that edit next.
            if (done.error().kind == UserFileError::Kind::changed) return std::nullopt;
            written = std::unexpected(fromUserFileError(done.error()));
        }
    }
    if (written) {
        Log::app().info("{} reads again; saved the change held since it did not", path.string());
        known_ = Known{*text, merged->configuration};
        held_.reset();
    } else {
        // The edit is taken in; the held change stays held, on top of it.
        known_ = Known{std::move(*bytes), reading->configuration};
        held_ = merged->configuration;
    }
    syncHeldRecordLocked();
    return OutsideChange{Edit{merged->configuration, std::move(merged->fellBack)}, std::nullopt};
}

void FileConfigurationStore::setWriterForTesting(Writer writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void FileConfigurationStore::setOnNotice(std::function<void(const std::string&)> onNotice) {
    std::lock_guard lock(mutex_);
    onNotice_ = std::move(onNotice);
}

std::expected<Configuration, ConfigurationStoreError> FileConfigurationStore::save(const Configuration& configuration) {
    std::string notice;
    std::function<void(const std::string&)> onNotice;
    std::expected<Configuration, ConfigurationStoreError> result;
    {
        std::lock_guard lock(mutex_);
        onNotice = onNotice_;
        result = saveLocked(configuration, notice);
        syncHeldRecordLocked();
    }
    if (!notice.empty() && onNotice) onNotice(notice);
    return result;
}

std::expected<Configuration, ConfigurationStoreError> FileConfigurationStore::saveLocked(const Configuration& configuration,
                                                                                        std::string& notice) {
    using Kind = ConfigurationStoreError::Kind;
    // Whatever happens below, this is the program's latest wish until it is written.
    held_ = configuration;
    const fs::path path = landingPath(fileURL_);
    if (const auto folder = fileURL_.parent_path(); !folder.empty())
        if (auto made = ensurePrivateFolder(folder); !made)
            return std::unexpected(ConfigurationStoreError{Kind::createFolder, made.error().operation,
                                                           made.error().code, path.string(), ""});
    if (RegularFile::isOtherThanRegular(path))
        return std::unexpected(ConfigurationStoreError{Kind::notRegularFile, "", EINVAL, path.string(), ""});

    const Configuration before = known_ ? known_->configuration : Configuration::defaultValue();
    for (int attempt = 0; attempt < saveAttempts; ++attempt) {
        auto current = readSettled(path);
        if (!current && !isMissing(current.error())) {
            // Not ours to replace when it cannot even be read (another user's after a sudo run).
            struct stat st{};
            if (::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid() && ::geteuid() != 0)
                return std::unexpected(
                    ConfigurationStoreError{Kind::otherOwner, "", EPERM, path.string(), userName(st.st_uid)});
            return std::unexpected(ConfigurationStoreError{Kind::write, "read", current.error(), path.string(), ""});
        }
        // An empty file is one the person's tools are writing: theirs until it has text, or is gone.
        if (current && current->bytes.empty())
            return std::unexpected(ConfigurationStoreError{Kind::busy, "", 0, path.string(), ""});
        // What an in-place write that could not be undone left is not the person's text: theirs is
        // what was there before it.
        const bool torn = current && torn_ && UserFile::isTornWrite(current->bytes, torn_->before, torn_->after);
        const std::optional<std::string> base =
            !current ? std::nullopt : std::optional(torn ? torn_->before : current->bytes);
        std::string text;
        bool recreated = false;
        if (!base) {
            // Nothing the person wrote is there: the whole configuration goes in.
            recreated = known_ && known_->bytes;
            text = ConfigurationDocument::fresh(configuration);
        } else {
            auto changed = known_ ? ConfigurationDocument::withChange(*base, before, configuration)
                                  : std::optional<std::string>();
            if (!known_) {
                // Saved before any load: the file as it stands is the base.
                if (auto reading = ConfigurationDocument::read(*base, configuration))
                    changed = ConfigurationDocument::withChange(*base, reading->configuration, configuration);
            }
            if (!changed) {
                const std::string where = ConfigurationDocument::problem(*base).value_or("it is not a settings object");
                return std::unexpected(ConfigurationStoreError{Kind::unreadable, "", 0, path.string(), where});
            }
            text = std::move(*changed);
            if (known_ && known_->bytes != *base)
                Log::app().info("{} was changed outside Quorlane since it was last read; kept that change", path.string());
        }

        if (!current || current->bytes != text) {
            if (writer_) {
                if (auto written = writer_(path, text); !written) return std::unexpected(written.error());
            } else if (auto written = UserFile::writeOver(fileURL_, text,
                                                          current ? std::optional(*current) : std::nullopt, 0600);
                       !written) {
                // Another program wrote the file meanwhile: its text is taken in and the change made
                // in it again.
                if (written.error().kind == UserFileError::Kind::changed) {
                    Log::app().info("{} was written by another program during the save; saving into that text",
                                    path.string());
                    continue;
                }
                if (written.error().torn && base) torn_ = Torn{*base, text};
                return std::unexpected(fromUserFileError(written.error()));
            }
        }
        auto stored = ConfigurationDocument::read(text, configuration);
        const Configuration storedConfiguration = stored ? stored->configuration : configuration;
        known_ = Known{std::move(text), storedConfiguration};
        held_.reset();
        torn_.reset();
        if (recreated) {
            Log::app().info("{} was removed while Quorlane ran; wrote it again", path.string());
            notice = "The settings file " + path.string() +
                     " was removed while Quorlane ran; it was written again with the settings in force.";
        }
        return storedConfiguration;
    }
    return std::unexpected(ConfigurationStoreError{Kind::changing, "", 0, path.string(), ""});
}

bool FileConfigurationStore::holdsChange() const {
    std::lock_guard lock(mutex_);
    return held_.has_value();
}

void FileConfigurationStore::syncHeldRecordLocked() {
    if (held_ || !recorded_) return;
    std::error_code ec;
    fs::remove(heldRecordPath(fileURL_), ec);
    recorded_.reset();
}

void FileConfigurationStore::keepHeldChange() {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    const fs::path record = heldRecordPath(fileURL_);
    const Configuration before = known_ ? known_->configuration : Configuration::defaultValue();
    if (auto written = writeFileAtomically(record, heldRecordText(before, *held_), 0600); !written) {
        Log::app().error("could not keep the unsaved change in {}: {}", record.string(), written.error().describe());
        return;
    }
    Log::app().info("kept the change the settings file could not take in {}, for the next launch", record.string());
    recorded_ = std::pair(before, *held_);
}

void FileConfigurationStore::reset() {
    std::error_code ec;
    fs::remove(fileURL_, ec);
    fs::remove(heldRecordPath(fileURL_), ec);
    std::lock_guard lock(mutex_);
    known_ = Known{std::nullopt, Configuration::defaultValue()};
    held_.reset();
    recorded_.reset();
    torn_.reset();
}

}  // namespace quorlane
