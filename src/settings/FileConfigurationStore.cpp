#include "settings/FileConfigurationStore.hpp"
#include "base/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "base/JsonFallbacks.hpp"
#include "base/Log.hpp"
#include "base/RegularFile.hpp"
#include "base/XdgDirectories.hpp"

namespace fs = std::filesystem;

namespace quorlane {

namespace {

// Far above any real settings file; a larger one is treated as unreadable rather than loaded.
constexpr std::size_t maximumFileBytes = 64 << 20;


// The whole file, or errno. Only regular files are read: a folder gives EISDIR, and a FIFO or a
// device gives EINVAL instead of blocking the caller.
[[nodiscard]] std::expected<std::string, int> readWhole(const fs::path& path) {
    return RegularFile::read(path, maximumFileBytes);
}

// The file a symlinked config.json points at, so saving keeps the link (a settings file kept
// with the user's other dotfiles stays there). A link that cannot be resolved is used as is.
fs::path resolvedPath(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_symlink(file, ec)) return file;
    auto target = fs::weakly_canonical(file, ec);
    return ec ? file : target;
}

std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string corruptPrefix(const fs::path& file) { return file.filename().string() + ".corrupt-"; }

// The names a preserved file may take: the time, then the time with a counter.
template <class Attempt>
[[nodiscard]]
std::expected<std::string, ConfigurationStoreError> withFreshName(const fs::path& file, Attempt&& attempt) {
    const std::string stem = corruptPrefix(file) + utcStamp();
    for (int n = 1; n <= 100; ++n) {
        std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        const int err = attempt(file.parent_path() / name);
        if (err == 0) return name;
        if (err != EEXIST) return std::unexpected(ConfigurationStoreError{ConfigurationStoreError::Kind::preserve, "", err});
    }
    return std::unexpected(ConfigurationStoreError{ConfigurationStoreError::Kind::preserve, "create", EEXIST});
}

void syncFolder(const fs::path& folder) {
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Whether an earlier load or save already kept these exact bytes, so one broken file is kept
// (and reported) once, not on every launch.
bool alreadyKept(const fs::path& file, std::string_view bytes) {
    std::error_code ec;
    const std::string prefix = corruptPrefix(file);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (it->file_size(ec) != bytes.size()) continue;
        if (auto kept = readWhole(it->path()); kept && *kept == bytes) return true;
    }
    return false;
}

// Copies the bytes of an unusable settings file beside it. None when a copy already exists.
[[nodiscard]]
std::expected<std::optional<std::string>, ConfigurationStoreError> keepCopy(const fs::path& file,
                                                                           std::string_view bytes) {
    if (alreadyKept(file, bytes)) return std::nullopt;
    std::string failedStep;
    auto name = withFreshName(file, [&](const fs::path& copy) -> int {
        FileDescriptor out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (out.get() < 0) {
            failedStep = "create";
            return errno;
        }
        auto fail = [&](const char* step) {
            const int err = errno;
            failedStep = step;
            ::unlink(copy.c_str());
            return err == EEXIST ? EIO : err;  // EEXIST would mean "try another name"
        };
        if (::fchmod(out.get(), 0600) != 0) return fail("chmod");
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t written = ::write(out.get(), bytes.data() + done, bytes.size() - done);
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail("write");
            }
            done += static_cast<std::size_t>(written);
        }
        if (::fsync(out.get()) != 0) return fail("sync");
        if (::close(out.release()) != 0) return fail("close");
        return 0;
    });
    if (!name) {
        name.error().operation = failedStep;
        return std::unexpected(name.error());
    }
    syncFolder(file.parent_path());
    return std::optional(std::move(*name));
}

// Moves a settings file that cannot be read out of the way of a save.
[[nodiscard]] std::expected<std::string, ConfigurationStoreError> moveAside(const fs::path& file) {
    auto name = withFreshName(file, [&](const fs::path& target) -> int {
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return errno;
        ::chmod(target.c_str(), 0600);  // best effort: it holds the user's settings
        return 0;
    });
    if (!name) {
        name.error().operation = "rename";
        return name;
    }
    syncFolder(file.parent_path());
    return name;
}

struct Decoded {
    std::optional<Configuration> configuration;  // none when the file as a whole did not decode
    std::vector<std::string> fallbacks;          // where a value gave way to its default
    bool complete() const { return configuration && fallbacks.empty(); }
};

[[nodiscard]] Decoded decode(std::string_view bytes) {
    Decoded out;
    JsonFallbacks::Scope fallbacks;
    if (auto json = parseJsonLeniently(bytes))
        if (auto configuration = Configuration::fromJson(*json)) out.configuration = std::move(*configuration);
    out.fallbacks = fallbacks.paths();
    return out;
}

bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// The settings that gave way to their defaults, by path; never their values.
std::string whatFellBack(const Decoded& decoded) {
    if (!decoded.configuration) return "the file";
    std::string out;
    for (const auto& path : decoded.fallbacks) out += (out.empty() ? "" : ", ") + path;
    return out;
}

// Before a save replaces the file at `path`: sets aside what the user would otherwise lose.
[[nodiscard]] std::expected<void, ConfigurationStoreError> protectExisting(const fs::path& path) {
    const std::string name = path.filename().string();
    auto bytes = readWhole(path);
    if (!bytes) {
        if (isMissing(bytes.error())) return {};
        const int readError = bytes.error();
        auto moved = moveAside(path);
        if (!moved) return std::unexpected(moved.error());
        Log::app().error("{} could not be read ({}); moved it to {} before saving", name, std::strerror(readError),
                         *moved);
        return {};
    }
    const auto decoded = decode(*bytes);
    if (decoded.complete()) return {};
    auto kept = keepCopy(path, *bytes);
    if (!kept) return std::unexpected(kept.error());
    if (*kept) Log::app().error("{} could not be fully decoded ({}); kept a copy as {} before saving", name,
                                whatFellBack(decoded), **kept);
    return {};
}

}  // namespace

std::string ConfigurationStoreError::describe() const {
    const std::string where = path.empty() ? "" : " " + path;
    std::string out;
    switch (kind) {
    case Kind::createFolder: out = "could not create the folder of the settings file" + where; break;
    case Kind::preserve: out = "could not set the unusable settings file" + where + " aside, so it was not replaced"; break;
    case Kind::write: out = "could not write the settings file" + where; break;
    case Kind::notRegularFile:
        return "the settings file" + where + " is not a regular file (a named pipe, a device or a folder); it was left as it is";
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
    case Kind::createFolder:
    case Kind::preserve:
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

namespace {

// The person's change (`edit`, the file as it is now) with the program's own changes (`ours`
// against `base`, what the file held when it was last read or written) on top, value by value.
nlohmann::json withOurChangesOnTop(const nlohmann::json& base, const nlohmann::json& edit, const nlohmann::json& ours) {
    if (!ours.is_object() || !edit.is_object()) return ours == base ? edit : ours;
    nlohmann::json out = edit;
    for (const auto& [key, value] : ours.items()) {
        const bool inBase = base.is_object() && base.contains(key);
        if (!edit.contains(key)) {
            // Removed by hand: gone unless the program changed it since.
            if (!inBase || base.at(key) != value) out[key] = value;
            continue;
        }
        out[key] = inBase ? withOurChangesOnTop(base.at(key), edit.at(key), value) : value;
    }
    return out;
}

bool isOurTemporaryName(const std::string& name, const std::string& fileName) {
    const std::string prefix = "." + fileName + ".tmp-";
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 10) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

FileConfigurationStore::FileConfigurationStore(std::optional<fs::path> fileURL)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultFileURL()) {}

fs::path FileConfigurationStore::defaultFileURL() { return defaultFileURL(XdgDirectories::processEnvironment); }

fs::path FileConfigurationStore::defaultFileURL(const EnvironmentLookup& environment) {
    // The store needs some path; with no home folder at all it is relative to the working folder.
    const fs::path configHome = XdgDirectories::configHome(environment).value_or(".config");
    return configHome / "quorlane" / "config.json";
}

Configuration FileConfigurationStore::load() {
    if (const auto folder = fileURL_.parent_path(); !folder.empty()) tightenPrivateFolder(folder);
    const fs::path path = resolvedPath(fileURL_);
    const std::string name = fileURL_.filename().string();
    std::lock_guard lock(mutex_);
    loadProblem_.reset();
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
                                : " Make it a readable settings file and restart Quorlane.");
        }
        known_ = Known{std::nullopt, Configuration::defaultValue()};
        return Configuration::defaultValue();
    }

    const auto decoded = decode(*bytes);
    if (!decoded.complete()) {
        // The user's file must survive the next save, which writes what this load returns.
        auto kept = keepCopy(path, *bytes);
        const std::string what = whatFellBack(decoded);
        if (!kept)
            Log::app().error("{}: {} could not be decoded and no copy could be kept ({}); using defaults",
                             path.string(), what, kept.error().describe());
        else if (*kept)
            Log::app().error("{}: {} could not be decoded; kept a copy as {} and using defaults", path.string(), what,
                             **kept);
        loadProblem_ = "In the settings file " + path.string() + ", " + what +
                       " could not be read; Quorlane uses the defaults for " +
                       (decoded.configuration ? "them" : "every setting") + "." +
                       (kept && *kept ? " The file as it was is kept as " + **kept + "." : std::string()) +
                       " Correct it in the file or in Settings.";
    }
    Configuration validated = decoded.configuration ? decoded.configuration->validated() : Configuration::defaultValue();
    if (decoded.configuration && validated != *decoded.configuration)
        Log::app().error("config.json had out-of-range values; clamping to sane bounds");
    known_ = Known{std::move(*bytes), validated};
    return validated;
}

std::optional<std::string> FileConfigurationStore::loadProblem() const {
    std::lock_guard lock(mutex_);
    return loadProblem_;
}

void FileConfigurationStore::sweepStaleTemporaries() const {
    const fs::path path = resolvedPath(fileURL_);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string fileName = path.filename().string();
    std::error_code ec;
    int removed = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isOurTemporaryName(it->path().filename().string(), fileName)) continue;
        struct stat st{};
        // Only regular files of this user: never a link, never someone else's.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    if (removed > 0)
        Log::app().info("removed {} temporary file(s) that interrupted saves left in {}", removed, folder.string());
}

std::optional<Configuration> FileConfigurationStore::loadIfComplete() const {
    auto bytes = readWhole(resolvedPath(fileURL_));
    if (!bytes) return std::nullopt;
    const auto decoded = decode(*bytes);
    if (!decoded.complete()) return std::nullopt;
    return decoded.configuration->validated();
}

std::optional<FileConfigurationStore::Edit> FileConfigurationStore::loadEdit() const {
    auto bytes = readWhole(resolvedPath(fileURL_));
    if (!bytes) return std::nullopt;
    auto decoded = decode(*bytes);
    if (!decoded.configuration) return std::nullopt;
    return Edit{decoded.configuration->validated(), std::move(decoded.fallbacks)};
}

std::optional<FileConfigurationStore::Edit> FileConfigurationStore::readOutsideChange() {
    std::lock_guard lock(mutex_);
    auto bytes = readWhole(resolvedPath(fileURL_));
    if (!bytes) return std::nullopt;
    if (known_ && known_->bytes == *bytes) return std::nullopt;
    auto decoded = decode(*bytes);
    if (!decoded.configuration) return std::nullopt;
    Edit edit{decoded.configuration->validated(), std::move(decoded.fallbacks)};
    known_ = Known{std::move(*bytes), edit.configuration};
    return edit;
}

void FileConfigurationStore::setWriterForTesting(Writer writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

std::expected<Configuration, ConfigurationStoreError> FileConfigurationStore::save(const Configuration& configuration) {
    using Kind = ConfigurationStoreError::Kind;
    std::lock_guard lock(mutex_);
    const fs::path path = resolvedPath(fileURL_);
    if (const auto folder = fileURL_.parent_path(); !folder.empty())
        if (auto made = ensurePrivateFolder(folder); !made)
            return std::unexpected(
                ConfigurationStoreError{Kind::createFolder, made.error().operation, made.error().code, path.string()});
    if (RegularFile::isOtherThanRegular(path))
        return std::unexpected(ConfigurationStoreError{Kind::notRegularFile, "", EINVAL, path.string()});

    // A change made outside the program since it last read or wrote the file is taken in first.
    Configuration toWrite = configuration;
    auto current = readWhole(path);
    const std::optional<std::string> currentBytes =
        current ? std::optional(*current) : std::optional<std::string>();
    if (known_ && currentBytes && currentBytes != known_->bytes) {
        const auto edited = decode(*currentBytes);
        if (edited.configuration) {
            const auto merged = decode(dumpJson(withOurChangesOnTop(known_->configuration.toJson(),
                                                                    edited.configuration->toJson(),
                                                                    configuration.toJson()),
                                                -1));
            if (merged.configuration) {
                toWrite = merged.configuration->validated();
                Log::app().info("{} was changed outside Quorlane since it was last read; took the change in before "
                                "saving",
                                path.string());
            }
        }
    }

    if (auto protectedFile = protectExisting(path); !protectedFile) {
        protectedFile.error().path = path.string();
        return std::unexpected(protectedFile.error());
    }
    std::string text = dumpJson(toWrite.toJson(), 2);
    text += '\n';
    if (writer_) {
        if (auto written = writer_(path, text); !written) return std::unexpected(written.error());
    } else if (auto written = writeFileAtomically(path, text, 0600); !written) {
        return std::unexpected(
            ConfigurationStoreError{Kind::write, written.error().operation, written.error().code, path.string()});
    }
    known_ = Known{std::move(text), toWrite};
    return toWrite;
}

void FileConfigurationStore::reset() {
    std::error_code ec;
    fs::remove(fileURL_, ec);
    std::lock_guard lock(mutex_);
    known_ = Known{std::nullopt, Configuration::defaultValue()};
}

}  // namespace quorlane
