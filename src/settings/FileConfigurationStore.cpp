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
[[nodiscard]] std::expected<std::string, int> readSettled(const fs::path& path) {
    auto bytes = readWhole(path);
    const auto giveUp = std::chrono::steady_clock::now() + emptiedFileWait;
    while (bytes && bytes->empty() && changedJustNow(path) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bytes = readWhole(path);
    }
    return bytes;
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
        out.kind = Kind::otherOwner;
        out.detail = userName(error.owner);
        break;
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
    case Kind::busy: return "the settings file" + where + " was just emptied and is still being written";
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
    case Kind::busy: return "Quorlane keeps the change and saves it once the file holds settings again.";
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

Configuration FileConfigurationStore::load() {
    if (const auto folder = fileURL_.parent_path(); !folder.empty()) tightenPrivateFolder(folder);
    const fs::path path = landingPath(fileURL_);
    std::lock_guard lock(mutex_);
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
    auto bytes = readWhole(path);
    if (!bytes) {
        if (isMissing(bytes.error())) return std::nullopt;
        return OutsideChange{std::nullopt, "The settings file " + path.string() + " cannot be read (" +
                                               std::strerror(bytes.error()) +
                                               "); Quorlane goes on with the settings in force."};
    }
    if (known_ && known_->bytes == *bytes) return std::nullopt;
    if (bytes->empty() && changedJustNow(path)) return std::nullopt;  // an editor is writing it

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
        else if (auto done = UserFile::write(fileURL_, *text, 0600); !done)
            written = std::unexpected(fromUserFileError(done.error()));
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
    using Kind = ConfigurationStoreError::Kind;
    std::string notice;
    std::function<void(const std::string&)> onNotice;
    auto result = [&]() -> std::expected<Configuration, ConfigurationStoreError> {
        std::lock_guard lock(mutex_);
        onNotice = onNotice_;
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
        auto current = readSettled(path);
        std::string text;
        bool recreated = false;
        if (!current && !isMissing(current.error())) {
            // Not ours to replace when it cannot even be read (another user's after a sudo run).
            struct stat st{};
            if (::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid() && ::geteuid() != 0)
                return std::unexpected(
                    ConfigurationStoreError{Kind::otherOwner, "", EPERM, path.string(), userName(st.st_uid)});
            return std::unexpected(ConfigurationStoreError{Kind::write, "read", current.error(), path.string(), ""});
        }
        if (current && current->empty() && changedJustNow(path))
            return std::unexpected(ConfigurationStoreError{Kind::busy, "", 0, path.string(), ""});
        if (!current || current->empty()) {
            // Nothing the person wrote is there: the whole configuration goes in.
            recreated = !current && known_ && known_->bytes;
            text = ConfigurationDocument::fresh(configuration);
        } else {
            auto changed = known_ ? ConfigurationDocument::withChange(*current, before, configuration)
                                  : std::optional<std::string>();
            if (!known_) {
                // Saved before any load: the file as it stands is the base.
                if (auto reading = ConfigurationDocument::read(*current, configuration))
                    changed = ConfigurationDocument::withChange(*current, reading->configuration, configuration);
            }
            if (!changed) {
                const std::string where =
                    ConfigurationDocument::problem(*current).value_or("it is not a settings object");
                return std::unexpected(ConfigurationStoreError{Kind::unreadable, "", 0, path.string(), where});
            }
            text = std::move(*changed);
            if (known_ && known_->bytes != *current)
                Log::app().info("{} was changed outside Quorlane since it was last read; kept that change", path.string());
        }

        if (!current || *current != text) {
            if (writer_) {
                if (auto written = writer_(path, text); !written) return std::unexpected(written.error());
            } else if (auto written = UserFile::write(fileURL_, text, 0600); !written) {
                return std::unexpected(fromUserFileError(written.error()));
            }
        }
        auto stored = ConfigurationDocument::read(text, configuration);
        const Configuration storedConfiguration = stored ? stored->configuration : configuration;
        known_ = Known{std::move(text), storedConfiguration};
        held_.reset();
        if (recreated) {
            Log::app().info("{} was removed while Quorlane ran; wrote it again", path.string());
            notice = "The settings file " + path.string() +
                     " was removed while Quorlane ran; it was written again with the settings in force.";
        }
        return storedConfiguration;
    }();
    if (!notice.empty() && onNotice) onNotice(notice);
    return result;
}

void FileConfigurationStore::reset() {
    std::error_code ec;
    fs::remove(fileURL_, ec);
    std::lock_guard lock(mutex_);
    known_ = Known{std::nullopt, Configuration::defaultValue()};
    held_.reset();
}

}  // namespace quorlane
