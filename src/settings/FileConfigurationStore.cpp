#include "settings/FileConfigurationStore.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "base/AbandonableCall.hpp"
#include "base/AtomicFile.hpp"
#include "base/InPlaceWrite.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/OpenWriters.hpp"
#include "base/RegularFile.hpp"
#include "base/StableDigest.hpp"
#include "base/UserFile.hpp"
#include "base/XdgDirectories.hpp"
#include "settings/ConfigurationDocument.hpp"
#include "settings/ConfigurationMerge.hpp"
#include "settings/HeldChangeRecord.hpp"
#include "settings/SettingsFileParts.hpp"
#include "settings/SettingsFileRule.hpp"

namespace fs = std::filesystem;

namespace quorlane {

namespace {

using SettingsFileParts::changedJustNow;
using SettingsFileParts::droppedSentence;
using SettingsFileParts::fromUserFileError;
using SettingsFileParts::isMissing;
using SettingsFileParts::landingPath;
using SettingsFileParts::maximumFileBytes;
using SettingsFileParts::inPlaceRecords;

// How long a save waits for such a file to be written before it holds its change.
constexpr auto emptiedFileWait = std::chrono::milliseconds(1000);
// How often a save reads the file again when another program wrote it while it saved.
constexpr int saveAttempts = 8;
// An emptied file younger than this is being written by an editor (truncate, then write).
constexpr auto emptiedFileSettles = std::chrono::seconds(2);

// The whole file, or errno. Only regular files are read: a folder gives EISDIR, and a FIFO or a
// device gives EINVAL instead of blocking the caller.
[[nodiscard]] std::expected<std::string, int> readWhole(const fs::path& path) {
    return RegularFile::read(path, maximumFileBytes);
}

// Whether the file was changed less than `age` ago.
bool changedWithin(const fs::path& path, std::chrono::seconds age) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - changed < age;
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

// Where older versions kept the record: beside config.json in the configuration folder. Read once,
// so that nothing held is lost on an upgrade; never written.
fs::path formerRecordPath(const fs::path& file) { return file.parent_path() / (file.filename().string() + ".unsaved"); }

// Where a record that may hold the person's only intact text is moved, out of the way of the next
// write in place: beside it, named for when it was set aside.
fs::path keptAsidePath(const fs::path& record) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return record.parent_path() / (record.filename().string() + "." + stamp + ".kept");
}

constexpr std::string_view clearedAtLogoutText =
    " (a folder the system clears when you log out or restart: copy it elsewhere to keep it)";

// Where a write in place of `file` keeps what the file held, in the record folder `folder`.
fs::path inPlaceRecordIn(const fs::path& folder, const fs::path& file, const std::string& folderKey) {
    return folder / (file.filename().string() + "." + stableDigestText(folderKey) + ".writing");
}

// The first record folder that takes a file: a state folder that cannot be written (root's after
// a sudo run) leaves the record to the runtime folder rather than keeping the file from a save.

// What tells configuration folders apart in the names of records: the folder's canonical path.
std::string canonicalFolderOf(const fs::path& file) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(file.parent_path(), ec);
    if (ec) canonical = fs::absolute(file.parent_path(), ec).lexically_normal();
    return canonical.string();
}

std::string userName(uid_t uid) {
    struct passwd entry{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "user " + std::to_string(uid);
}

std::string saying(SettingsFileRule::Say say, const fs::path& path) { return SettingsFileRule::sentence(say, path); }

}  // namespace

bool SettingsFileParts::isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

std::vector<fs::path> SettingsFileParts::inPlaceRecords(const std::vector<fs::path>& folders, const fs::path& file,
                                                        const std::string& folderKey) {
    std::vector<fs::path> out;
    for (const auto& folder : folders) out.push_back(inPlaceRecordIn(folder, file, folderKey));
    return out;
}

fs::path SettingsFileParts::landingPath(const fs::path& file) { return UserFile::target(file).value_or(file); }

bool SettingsFileParts::changedJustNow(const fs::path& path) { return changedWithin(path, emptiedFileSettles); }

ConfigurationStoreError SettingsFileParts::fromUserFileError(const UserFileError& error) {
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

std::string SettingsFileParts::droppedSentence(const std::vector<std::string>& dropped) {
    return "You changed " + ConfigurationMerge::namedList(dropped) +
           " in the file since, so Quorlane's change of " + (dropped.size() == 1 ? "it" : "them") +
           " was dropped and your " + (dropped.size() == 1 ? "value is" : "values are") + " kept.";
}


std::string ConfigurationStoreError::describe() const {
    const std::string where = path.empty() ? "" : " " + path;
    std::string out;
    switch (kind) {
    case Kind::createFolder: out = "could not create the folder of the settings file" + where; break;
    case Kind::write: out = "could not write the settings file" + where; break;
    case Kind::notRegularFile:
        return "the settings file" + where + " is not a regular file (a named pipe, a device or a folder); it was left as it is";
    case Kind::unreadable: return "the settings file" + where + " cannot be read as settings (" + detail + ")";
    case Kind::busy:
        if (detail == "unknown")
            return "the settings file" + where +
                   " is empty, and a program Quorlane may not look into may still be writing it";
        return "the settings file" + where + " is empty while another program holds it open for writing";
    case Kind::missingTarget: return "config.json is a link to" + where + ", which is missing";
    case Kind::changing: return "the settings file" + where + " kept changing while Quorlane saved into it";
    case Kind::linkedReadOnly:
        return "config.json is a link to" + where + ", which belongs to " + detail +
               " and cannot be written by you, so Quorlane cannot save settings there";
    case Kind::readOnly: return "the settings file" + where + " is read-only, so it was left as it is";
    case Kind::otherOwner:
        return "the settings file" + where + " belongs to " + detail + ", so it was left as it is";
    case Kind::missingFolder:
        return "config.json is a link to" + where + ", whose folder does not exist, so nothing was written there";
    case Kind::tooLarge:
        return "the settings file" + where + " is too large (over " + std::to_string(maximumFileBytes >> 20) +
               " MB, far more than settings take), so it was left as it is";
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
        return "Quorlane keeps the change (on disk, also for its next launch) and saves it into the file once "
               "that program is done with it.";
    case Kind::missingTarget:
        return "Quorlane keeps the change and saves it into that file once it is back (a volume mounted, your "
               "dotfiles checked out).";
    case Kind::changing: return "Quorlane keeps the change and saves it into the file once it stays still.";
    case Kind::linkedReadOnly:
        return "Changes made in Quorlane hold until it quits; to keep one, make it where that file comes from, or "
               "put a file of your own in place of the link.";
    case Kind::readOnly: return "Make it writable (chmod u+w) for settings to be saved." + retry;
    case Kind::otherOwner:
        return "Give it back to your user (sudo chown " + userName(::geteuid()) + " " + path +
               ") for settings to be saved." + retry;
    case Kind::missingFolder: return "Create " + folder + " (or check out your dotfiles) for settings to be saved." + retry;
    case Kind::tooLarge:
        return "Move it away (or delete it) for Quorlane to write its settings there anew." + retry;
    case Kind::createFolder:
    case Kind::write: break;
    }
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "Free some space on the disk that holds " + folder + "." + retry;
    case EACCES:
    case EPERM:
    case EROFS:
        // A file that exists is written in place where its folder takes no new file: then it is
        // the file itself that refused.
        if (operation == "open" && !path.empty())
            return code == EROFS ? "The disk that holds " + path + " is mounted read-only; mount it writable for "
                                   "settings to be saved." + retry
                                 : "Make " + path + " writable for your user." + retry;
        return "Make " + folder + " writable for your user." + retry;
    default: return "Check that " + folder + " can be written." + retry;
    }
}

FileConfigurationStore::FileConfigurationStore(std::optional<fs::path> fileURL,
                                               std::optional<std::vector<fs::path>> recordFolders)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultFileURL()),
      recordFolders_(recordFolders ? std::move(*recordFolders) : defaultRecordFolders(XdgDirectories::processEnvironment)) {
    folderKey_ = canonicalFolderOf(fileURL_);
}

std::vector<fs::path> FileConfigurationStore::defaultRecordFolders(const EnvironmentLookup& environment) {
    std::vector<fs::path> out;
    if (auto state = XdgDirectories::programStateFolder(environment)) out.push_back(std::move(*state));
    if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
        out.push_back(fs::path(*runtime) / "quorlane");
    return out;
}

fs::path FileConfigurationStore::heldRecordPath(const fs::path& folder) const {
    return folder / (fileURL_.filename().string() + "." + stableDigestText(folderKey_) + ".unsaved");
}

fs::path FileConfigurationStore::inPlaceRecordPath() const {
    if (recordFolders_.empty()) return {};
    return inPlaceRecordIn(recordFolders_.front(), fileURL_, folderKey_);
}

std::vector<fs::path> FileConfigurationStore::recordPathsLocked() const {
    std::vector<fs::path> out;
    for (const auto& folder : recordFolders_) out.push_back(heldRecordPath(folder));
    // Looked at only at load: at a quit the configuration folder may not answer.
    if (formerRecordSeen_) out.push_back(formerRecordPath(fileURL_));
    return out;
}

fs::path FileConfigurationStore::defaultFileURL() { return defaultFileURL(XdgDirectories::processEnvironment); }

fs::path FileConfigurationStore::defaultFileURL(const EnvironmentLookup& environment) {
    // The store needs some path; with no home folder at all it is relative to the working folder.
    const fs::path configHome = XdgDirectories::configHome(environment).value_or(".config");
    return configHome / "quorlane" / "config.json";
}

Configuration FileConfigurationStore::loadFileLocked(const fs::path& path) {
    loadProblem_.reset();
    held_.reset();
    auto bytes = readWhole(path);
    if (!bytes) {
        if (bytes.error() == EFBIG) {
            Log::app().error("{} is too large to be settings; running on defaults", path.string());
            loadProblem_ = "The settings file " + path.string() + " is too large (over " +
                           std::to_string(maximumFileBytes >> 20) +
                           " MB, far more than settings take), so Quorlane runs on its default settings. It is left "
                           "as it is: move it away (or delete it) for settings to be saved.";
        } else if (!isMissing(bytes.error())) {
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

    if (bytes->empty()) {
        // Someone's tools are writing it, or it was emptied: nothing of the person's to run on.
        // The defaults run, and go into the file only with the person's first change. A launch
        // looks at no process (that waits on /proc, off the GUI thread): the watch takes in a
        // writer's text when it comes.
        Log::app().info("{} is empty; running on defaults", path.string());
        const std::string said = saying(SettingsFileRule::decide(SettingsFileRule::File::emptyWriterUnknown,
                                                                 SettingsFileRule::Holds::nothing,
                                                                 SettingsFileRule::Moment::launch)
                                            .say,
                                        path);
        if (!said.empty()) loadProblem_ = said;
        known_ = Known{std::move(*bytes), Configuration::defaultValue()};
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

namespace {

// What stands at config.json when it holds no text: gone, a link to a missing file, or an empty
// file someone may be writing (not looked at: a launch asks no process). None when it holds
// text, or cannot be looked at.
std::optional<SettingsFileRule::File> emptyOrMissing(const fs::path& name, const fs::path& landing) {
    using File = SettingsFileRule::File;
    struct stat st{};
    if (::lstat(name.c_str(), &st) != 0) return isMissing(errno) ? std::optional(File::missing) : std::nullopt;
    if (::stat(landing.c_str(), &st) != 0)
        return isMissing(errno) ? std::optional(File::linkTargetMissing) : std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return std::nullopt;
    return File::emptyWriterUnknown;
}

}  // namespace

Configuration FileConfigurationStore::load() {
    using Rule = SettingsFileRule::Decision;
    if (const auto folder = fileURL_.parent_path(); !folder.empty()) tightenPrivateFolder(folder);
    const fs::path path = landingPath(fileURL_);
    std::lock_guard lock(mutex_);
    const NotesFileHolds noted{*this};
    waitsForTarget_ = false;
    holdsOnlyThisRun_ = false;
    folderKey_ = canonicalFolderOf(fileURL_);
    std::error_code formerEc;
    formerRecordSeen_ = fs::exists(formerRecordPath(fileURL_), formerEc);
    std::optional<std::string> interrupted;
    const bool leftTorn = recoverInterruptedWriteLocked(path, interrupted);
    const Configuration loaded = leftTorn ? Configuration::defaultValue() : loadFileLocked(path);
    // Both are said: the text put back may itself not read.
    if (interrupted) loadProblem_ = loadProblem_ ? *interrupted + " " + *loadProblem_ : *interrupted;
    if (leftTorn) return loaded;
    // Each copy is written whole (renamed into place); where there are several (the runtime
    // folder's, kept while the state folder did not answer), the newest is what was held last.
    std::optional<HeldChangeRecord> record;
    recordedAt_.clear();
    recordedText_.clear();
    std::optional<std::pair<long long, long>> newest;
    for (const auto& recordPath : recordPathsLocked()) {
        std::error_code ec;
        if (!fs::exists(recordPath, ec)) continue;
        recordedAt_.push_back(recordPath);
        // Its text and its time from one open file: a copy renamed into place meanwhile is
        // judged as a whole, never the old text by the new time.
        auto file = UserFile::read(recordPath, maximumFileBytes);
        auto read = file ? HeldChangeRecord::parse(file->bytes) : std::nullopt;
        if (!read) {
            Log::app().error("{} cannot be read; the change in it is not applied", recordPath.string());
            continue;
        }
        const std::pair written{file->identity.modifiedSeconds, file->identity.modifiedNanoseconds};
        if (record && newest && written <= *newest) continue;
        record = std::move(read);
        newest = written;
    }
    if (!record) {
        syncHeldRecordLocked();
        return loaded;
    }
    if (const auto state = emptyOrMissing(fileURL_, path)) {
        const Rule rule =
            SettingsFileRule::decide(*state, SettingsFileRule::Holds::keptChange, SettingsFileRule::Moment::launch);
        if (rule.change == SettingsFileRule::Change::dropped) {
            // The person removed their settings file since: the change goes with it.
            Log::app().info("{} is gone; dropping the change kept from the last run", path.string());
            syncHeldRecordLocked();
            return loaded;
        }
        if (rule.write == SettingsFileRule::Write::nothing) {
            // The change runs and waits for the file (kept again at quit); the record stays. An
            // emptied file gets it from the watch's first look, which can tell whether a writer
            // is there; against the person's text as it was when Quorlane quit.
            const bool emptied = *state != SettingsFileRule::File::linkTargetMissing;
            Log::app().info("{} cannot take the change kept from the last run yet ({}); it waits", path.string(),
                            emptied ? "it is empty" : "the link's file is missing");
            known_ = Known{emptied ? record->personsText : known_->bytes, record->before};
            held_ = record->change;
            waitsForTarget_ = *state == SettingsFileRule::File::linkTargetMissing;
            // Said by the look that follows for an emptied file, not as one that runs on defaults.
            const std::string said = saying(rule.say, path);
            loadProblem_ = said.empty() ? std::nullopt : std::optional(said);
            return record->change;
        }
        // Emptied between runs: the settings in force when Quorlane quit go back in, into the
        // person's text as it was then.
        known_ = Known{record->personsText.value_or(""), record->before};
        std::string notice;
        if (auto saved = saveLocked(record->change, notice, SettingsFileRule::Moment::launch)) {
            syncHeldRecordLocked();
            loadProblem_ = notice.empty() ? std::nullopt : std::optional(notice);
            return *saved;
        }
        syncHeldRecordLocked();
        return *held_;
    }
    const bool fileReads = known_->bytes && ConfigurationDocument::read(*known_->bytes, loaded).has_value();
    const HeldChangeRecord::Onto onto = record->onto(fileReads ? std::optional(loaded) : std::nullopt);
    const std::vector<std::string>& dropped = onto.dropped;
    // What the change was made against stands for what the file held, so the save makes only it.
    known_->configuration = record->before;
    if (fileReads && onto.nothingLeft) {
        Log::app().info("{}: nothing of the change kept from the last run is left to save", path.string());
        known_->configuration = loaded;
        if (!dropped.empty())
            loadProblem_ = "A change made in Quorlane when the settings file " + path.string() +
                           " could not take it was not saved. " + droppedSentence(dropped);
        syncHeldRecordLocked();
        return loaded;
    }
    std::string notice;
    auto saved = saveLocked(onto.toSave, notice, SettingsFileRule::Moment::launch);
    if (!saved && fileReads) {
        // Held on: what runs is the person's file with the change over it, and what the file
        // holds is what a later record is made against.
        known_->configuration = loaded;
        held_ = onto.running;
    }
    if (!saved && saved.error().kind == ConfigurationStoreError::Kind::linkedReadOnly) {
        // It can never be saved there: it runs until quit, said once with the save's problem.
        Log::app().info("{}: the change kept from the last run holds until quit", path.string());
        holdsOnlyThisRun_ = true;
        return *held_;
    }
    syncHeldRecordLocked();
    const std::string droppedPart = dropped.empty() ? "" : " " + droppedSentence(dropped);
    if (saved) {
        Log::app().info("{}: saved the change kept from the last run, which the file could not take then",
                        path.string());
        loadProblem_ = "A change made in Quorlane when the settings file " + path.string() +
                       " could not take it was kept, and is now saved in it." + droppedPart;
        return *saved;
    }
    Log::app().error("{}: the change kept from the last run is still held ({})", path.string(),
                     saved.error().describe());
    loadProblem_ = "The settings file " + path.string() + " still cannot take the change made in Quorlane before it " +
                   "last quit (" + saved.error().describe() + "). Quorlane runs with that change over the file and " +
                   "saves it as soon as the file can take it." + droppedPart;
    return *held_;
}

bool FileConfigurationStore::inRuntimeFolder(const fs::path& record) const {
    return recordFolders_.size() >= 2 && record.parent_path() == recordFolders_.back();
}

bool FileConfigurationStore::recoverInterruptedWriteLocked(const fs::path& path, std::optional<std::string>& said) {
    fs::path recordPath;
    std::expected<std::string, int> recordText = std::unexpected(ENOENT);
    for (const auto& folder : recordFolders_) {
        recordPath = inPlaceRecordIn(folder, fileURL_, folderKey_);
        recordText = RegularFile::read(recordPath, 3 * maximumFileBytes);
        if (recordText) break;
    }
    if (!recordText) return false;
    const auto record = InPlaceWrite::Record::parse(*recordText);
    // The record is renamed into place whole: one that does not read is no record of ours (or a
    // damaged one), and one of another file, or of a file written over since, may hold the only
    // intact copy of the person's text. None is deleted on a guess: each is moved aside, kept and
    // said, so that the next write in place cannot take its name.
    const auto keepAside = [&](const std::string& why) {
        const fs::path kept = keptAsidePath(recordPath);
        std::error_code ec;
        fs::rename(recordPath, kept, ec);
        const fs::path where = ec ? recordPath : kept;
        Log::app().error("{}: {}; the record of it is kept in {}", path.string(), why, where.string());
        said = "The settings file " + path.string() + " was being saved when Quorlane last stopped (a crash or a " +
               "power cut), and " + why + ", so Quorlane leaves it as it is. Its text from before that save is " +
               "kept in " + where.string() +
               (inRuntimeFolder(where) ? std::string(clearedAtLogoutText) : std::string()) +
               "; if the file is not as you left it, take your text from there.";
    };
    if (!record || record->file != path) {
        keepAside(record ? "that record names another file (" + record->file.string() + ")"
                         : "its record of that save cannot be read");
        return false;
    }
    auto found = UserFile::read(path, maximumFileBytes);
    const auto outcome = found ? InPlaceWrite::judge(*record, found->bytes) : InPlaceWrite::Outcome::editedSince;
    if (outcome == InPlaceWrite::Outcome::editedSince) {
        keepAside(found ? "the file was changed since" : "the file cannot be read now");
        return false;
    }
    if (outcome != InPlaceWrite::Outcome::torn) {
        Log::app().info("{}: the write in place that was under way when Quorlane last stopped {}", path.string(),
                        outcome == InPlaceWrite::Outcome::finished ? "had ended" : "had changed nothing");
        std::error_code ec;
        fs::remove(recordPath, ec);
        return false;
    }
    const std::string intro = "The settings file " + path.string() +
                              " was being saved when Quorlane last stopped (a crash or a power cut), and the save did "
                              "not finish";
    // The record stays until the old text is back: a cut in this write leaves a file its two texts
    // still explain, mended at the launch after.
    auto restored = UserFile::writeOver(fileURL_, record->before, *found, 0600);
    if (restored) {
        std::error_code ec;
        fs::remove(recordPath, ec);
        Log::app().error("{}: a write in place did not finish when Quorlane last stopped; put back the text before it",
                         path.string());
        said = intro + "; the text it held before that save is put back.";
        return false;
    }
    Log::app().error("{}: a write in place did not finish when Quorlane last stopped, and the text before it could "
                     "not be put back: {}",
                     path.string(), restored.error().reason());
    // Its text is not the person's: a save makes its change in what was there before.
    known_ = Known{found->bytes, Configuration::defaultValue()};
    torn_ = Torn{record->before, record->after};
    said = intro + ", so it may hold parts of two texts. Its text before that save could not be put back (" +
           restored.error().reason() + ") and is kept in " + recordPath.string() +
           (inRuntimeFolder(recordPath) ? std::string(clearedAtLogoutText) : std::string()) +
           ". Quorlane runs on its default settings and leaves the file as it is until you change a setting.";
    return true;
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
    // The records are written through temporaries as well, which may hold the person's whole text.
    for (const auto& records : recordFolders_) {
        int removed = 0;
        for (const fs::path& record : {heldRecordPath(records), inPlaceRecordIn(records, fileURL_, folderKey_)})
            removed += sweepAtomicTemporaries(records, record.filename().string());
        if (removed > 0)
            Log::app().info("removed {} temporary file(s) that interrupted records left in {}", removed,
                            records.string());
    }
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
    return saveOver(std::nullopt, configuration);
}

std::expected<Configuration, ConfigurationStoreError> FileConfigurationStore::saveChange(const Configuration& madeAgainst,
                                                                                       const Configuration& configuration) {
    return saveOver(madeAgainst, configuration);
}

std::expected<Configuration, ConfigurationStoreError> FileConfigurationStore::saveOver(
    const std::optional<Configuration>& madeAgainst, const Configuration& configuration) {
    std::string notice;
    std::function<void(const std::string&)> onNotice;
    std::expected<Configuration, ConfigurationStoreError> result;
    {
        std::unique_lock lock(mutex_, std::defer_lock);
        if (!lock.try_lock_for(storeBusyAfter)) {
            keepAheadWhileBusy(configuration);
            lock.lock();
        }
        onNotice = onNotice_;
        Configuration wanted = configuration;
        // Settings taken in since the change was made (a hand edit) stay; the change goes on top.
        const Configuration current = held_ ? *held_ : known_ ? known_->configuration : Configuration::defaultValue();
        if (madeAgainst && *madeAgainst != current)
            wanted = ConfigurationMerge::rebased(*madeAgainst, configuration, current, ConfigurationMerge::Conflicts::oursWin)
                         .configuration;
        {
            std::lock_guard noting(inFlightMutex_);
            inFlight_ = InFlight{known_ ? known_->configuration : Configuration::defaultValue(), wanted};
        }
        writeAheadLocked(known_ ? known_->configuration : Configuration::defaultValue(), wanted);
        result = saveLocked(wanted, notice, SettingsFileRule::Moment::change);
        // Only while the file is a read-only link: a change held for another reason is kept at quit.
        holdsOnlyThisRun_ = !result && result.error().kind == ConfigurationStoreError::Kind::linkedReadOnly;
        syncHeldRecordLocked();
        takeKeptInRuntimeNoticeLocked(notice);
        noteFileHoldsLocked();
        std::lock_guard noting(inFlightMutex_);
        inFlight_.reset();
        // A quit that could not wait kept this change for the next launch; saved now, it is not
        // made again over later edits.
        if (result && keptInFlight_ && *keptInFlight_ == wanted) {
            std::error_code ec;
            for (const auto& record : recordPathsLocked()) fs::remove(record, ec);
            keptInFlight_.reset();
            Log::app().info("the save that a quit could not wait for has ended; its kept change is removed");
        }
    }
    if (!notice.empty() && onNotice) onNotice(notice);
    return result;
}

std::expected<Configuration, ConfigurationStoreError> FileConfigurationStore::saveLocked(const Configuration& configuration,
                                                                                        std::string& notice,
                                                                                        SettingsFileRule::Moment moment) {
    using Kind = ConfigurationStoreError::Kind;
    // Whatever happens below, this is the program's latest wish until it is written.
    const std::optional<Configuration> heldBefore = std::exchange(held_, configuration);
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
            if (current.error() == EFBIG)
                return std::unexpected(ConfigurationStoreError{Kind::tooLarge, "", EFBIG, path.string(), ""});
            // Not ours to replace when it cannot even be read (another user's after a sudo run).
            struct stat st{};
            if (::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid() && ::geteuid() != 0)
                return std::unexpected(
                    ConfigurationStoreError{Kind::otherOwner, "", EPERM, path.string(), userName(st.st_uid)});
            return std::unexpected(ConfigurationStoreError{Kind::write, "read", current.error(), path.string(), ""});
        }
        // An empty file: someone's tools are writing it, or it was emptied. A writer's text comes
        // first; an emptied file gets the settings in force back, never the defaults.
        std::optional<SettingsFileRule::Decision> rule;
        if (current && current->bytes.empty()) {
            // A launch asks no process (it runs on the GUI thread); a save asks, within bounds.
            const auto file = moment == SettingsFileRule::Moment::launch ? SettingsFileRule::File::emptyWriterUnknown
                                                                          : emptyFileState(path);
            rule = SettingsFileRule::decide(file, holdsLocked(), moment);
            if (rule->write == SettingsFileRule::Write::nothing) {
                if (rule->say == SettingsFileRule::Say::changeHeldForWriter) {
                    Log::app().info("{} is empty and a process that cannot be looked at may be writing it; the "
                                    "change is held",
                                    path.string());
                    // Held on disk now (syncHeldRecordLocked), not only at a quit that may not come.
                    return std::unexpected(ConfigurationStoreError{Kind::busy, "", 0, path.string(), "unknown"});
                }
                return std::unexpected(ConfigurationStoreError{Kind::busy, "", 0, path.string(), ""});
            }
        } else if (!current && waitsForTarget_) {
            // A change kept from the last run waits for the file the link points to.
            if (SettingsFileRule::decide(SettingsFileRule::File::linkTargetMissing, SettingsFileRule::Holds::keptChange,
                                         moment)
                    .write == SettingsFileRule::Write::nothing)
                return std::unexpected(ConfigurationStoreError{Kind::missingTarget, "", ENOENT, path.string(), ""});
        }
        // What an in-place write that could not be undone left is not the person's text: theirs is
        // what was there before it.
        const bool torn = current && torn_ && UserFile::isTornWrite(current->bytes, torn_->before, torn_->after);
        const std::optional<std::string> base =
            !current ? std::nullopt : std::optional(torn ? torn_->before : current->bytes);
        std::string text;
        bool recreated = false;
        std::vector<std::string> dropped;
        if (!base) {
            // Nothing the person wrote is there: the whole configuration goes in.
            recreated = known_ && known_->bytes;
            text = ConfigurationDocument::fresh(configuration);
        } else if (rule) {
            Log::app().info("{} is empty; writing the settings in force back", path.string());
            auto back = emptiedText(*rule, before, configuration);
            if (!back) return std::unexpected(back.error());
            text = std::move(*back);
        } else {
            Configuration from = before;
            Configuration to = configuration;
            // Edited since a change was held (and before the edit was taken in): what the person
            // changed stands, and only the rest of the held change, with any change made now, goes in.
            if (heldBefore && known_ && known_->bytes != *base)
                if (auto theirs = ConfigurationDocument::read(*base, *heldBefore)) {
                    auto rebased = ConfigurationMerge::rebased(before, *heldBefore, theirs->configuration,
                                                               ConfigurationMerge::Conflicts::theirsWin);
                    to = ConfigurationMerge::rebased(*heldBefore, configuration, rebased.configuration,
                                                     ConfigurationMerge::Conflicts::oursWin)
                             .configuration;
                    from = theirs->configuration;
                    dropped = std::move(rebased.dropped);
                }
            auto changed = known_ ? ConfigurationDocument::withChange(*base, from, to) : std::optional<std::string>();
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
            } else if (auto written = UserFile::writeOver(fileURL_, text, current ? std::optional(*current) : std::nullopt,
                                                          0600, inPlaceRecords(recordFolders_, fileURL_, folderKey_));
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
        torn_.reset();
        if (rule && rule->change == SettingsFileRule::Change::waits) {
            // The person's own text went back as it was; the change cannot go into it and stays held.
            notice = saying(rule->say, path);
            return std::unexpected(ConfigurationStoreError{
                Kind::unreadable, "", 0, path.string(),
                ConfigurationDocument::problem(text).value_or("it is not a settings object")});
        }
        auto stored = ConfigurationDocument::read(text, configuration);
        const Configuration storedConfiguration = stored ? stored->configuration : configuration;
        known_ = Known{std::move(text), storedConfiguration};
        held_.reset();
        emptiedKeptSaid_ = false;
        if (recreated) {
            Log::app().info("{} was removed while Quorlane ran; wrote it again", path.string());
            notice = saying(SettingsFileRule::Say::removedWrittenAgain, path);
        }
        if (rule) notice = saying(rule->say, path);
        if (std::exchange(waitsForTarget_, false))
            notice = "The settings file " + path.string() +
                     " is back, and the change made in Quorlane before it last quit is saved in it.";
        if (!dropped.empty())
            notice += (notice.empty() ? "" : " ") + ("The settings file " + path.string() +
                                                     " could not take a change made in Quorlane. " +
                                                     droppedSentence(dropped));
        return storedConfiguration;
    }
    return std::unexpected(ConfigurationStoreError{Kind::changing, "", 0, path.string(), ""});
}

SettingsFileRule::Holds FileConfigurationStore::holdsLocked() const {
    using Holds = SettingsFileRule::Holds;
    if (known_ && known_->bytes && !known_->bytes->empty())
        return ConfigurationDocument::read(*known_->bytes, known_->configuration) ? Holds::personsText
                                                                                   : Holds::unparsableText;
    return held_ ? Holds::change : Holds::nothing;
}

SettingsFileRule::File FileConfigurationStore::emptyFileState(const fs::path& path) {
    using File = SettingsFileRule::File;
    switch (OpenWriters::look(path)) {
    case OpenWriters::Answer::none: return File::empty;
    case OpenWriters::Answer::writing: return File::emptyBeingWritten;
    case OpenWriters::Answer::unknown: return File::emptyWriterUnknown;
    }
    return File::emptyWriterUnknown;
}

std::expected<std::string, ConfigurationStoreError> FileConfigurationStore::emptiedText(
    const SettingsFileRule::Decision& rule, const Configuration& before, const Configuration& wanted) const {
    using Write = SettingsFileRule::Write;
    const fs::path path = landingPath(fileURL_);
    switch (rule.write) {
    case Write::personsText: return *known_->bytes;
    case Write::personsTextWithChange:
        // Text that read when it was last read takes the change; were it not to, the person's
        // text is never swapped for the whole settings.
        if (auto kept = ConfigurationDocument::withChange(*known_->bytes, before, wanted)) return std::move(*kept);
        return std::unexpected(ConfigurationStoreError{
            ConfigurationStoreError::Kind::unreadable, "", 0, path.string(),
            ConfigurationDocument::problem(*known_->bytes).value_or("it is not a settings object")});
    case Write::settingsInForce: return ConfigurationDocument::fresh(wanted);
    case Write::nothing: break;
    }
    return std::unexpected(ConfigurationStoreError{ConfigurationStoreError::Kind::busy, "", 0, path.string(), ""});
}

bool FileConfigurationStore::waitsOnEmptiedFile() const {
    if (intakeDeferred_.exchange(false)) return true;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return true;  // a save runs: looked at again once it may have ended
    if (known_ && known_->bytes && known_->bytes->empty()) return false;
    std::error_code ec;
    return fs::file_size(landingPath(fileURL_), ec) == 0 && !ec;
}

bool FileConfigurationStore::holdsChange() const {
    std::lock_guard lock(mutex_);
    return held_.has_value();
}

std::optional<HeldChangeRecord> FileConfigurationStore::heldRecordLocked() const {
    if (!held_ || holdsOnlyThisRun_) return std::nullopt;
    // Against what the file held, so the next launch can tell the person's later edits.
    HeldChangeRecord record{known_ ? known_->configuration : Configuration::defaultValue(), *held_, std::nullopt};
    if (known_ && known_->bytes && !known_->bytes->empty()) record.personsText = known_->bytes;
    return record;
}

bool FileConfigurationStore::writeHeldRecordLocked(const std::string& text) {
    for (const auto& folder : recordFolders_) {
        const fs::path path = heldRecordPath(folder);
        auto written = ensurePrivateFolder(folder);
        if (written) written = writeFileAtomically(path, text, 0600);
        if (!written) {
            Log::app().error("could not keep the held settings change in {}: {}", path.string(),
                             written.error().describe());
            continue;
        }
        Log::app().info("holding what the settings file could not take yet in {}", path.string());
        if (recordFolders_.size() >= 2 && folder == recordFolders_.back() && heldRecordPath(recordFolders_.front()) != path &&
            !std::exchange(keptInRuntimeSaid_, true))
            keptInRuntimeNotice_ = "A change the settings file " + fileURL_.string() + " could not take yet is kept in " +
                                   path.string() + ", because " + recordFolders_.front().string() +
                                   " did not take it. That folder is cleared when you log out or restart the computer: "
                                   "start Quorlane again before then if the change is not saved by then.";
        // One record only: an older one elsewhere would be read at the next launch.
        std::error_code ec;
        for (const auto& other : recordedAt_)
            if (other != path) fs::remove(other, ec);
        recordedAt_ = {path};
        recordedText_ = text;
        return true;
    }
    return false;
}

void FileConfigurationStore::takeKeptInRuntimeNoticeLocked(std::string& notice) {
    if (keptInRuntimeNotice_.empty()) return;
    notice = notice.empty() ? std::move(keptInRuntimeNotice_) : notice + " " + keptInRuntimeNotice_;
    keptInRuntimeNotice_.clear();
}

void FileConfigurationStore::writeAheadLocked(const Configuration& before, const Configuration& wanted) {
    // Only where a runtime folder follows the state folder; settings, never the person's text.
    if (recordFolders_.size() < 2 || before == wanted) return;
    const fs::path path = heldRecordPath(recordFolders_.back());
    const std::string text = HeldChangeRecord{before, wanted, std::nullopt}.text(fileURL_);
    if (std::find(recordedAt_.begin(), recordedAt_.end(), path) != recordedAt_.end() && recordedText_ == text) return;
    auto written = ensurePrivateFolder(recordFolders_.back());
    if (written) written = writeFileAtomically(path, text, 0600);
    if (!written) return;  // the save itself goes on; what it cannot save is kept as usual
    if (std::find(recordedAt_.begin(), recordedAt_.end(), path) == recordedAt_.end()) recordedAt_.push_back(path);
    recordedText_ = text;
}

void FileConfigurationStore::keepAheadWhileBusy(const Configuration& wanted) {
    Configuration before;
    {
        std::lock_guard noting(inFlightMutex_);
        if (!fileHolds_) return;
        before = *fileHolds_;
        // What a quit keeps if the store stays held; the save replaces it once it runs.
        if (!inFlight_) inFlight_ = InFlight{before, wanted};
    }
    if (recordFolders_.size() < 2 || before == wanted) return;
    const std::string text = HeldChangeRecord{before, wanted, std::nullopt}.text(fileURL_);
    auto written = ensurePrivateFolder(recordFolders_.back());
    if (written) written = writeFileAtomically(heldRecordPath(recordFolders_.back()), text, 0600);
    if (written) Log::app().info("the settings store is busy; the change is kept ahead in the runtime folder");
}

void FileConfigurationStore::noteFileHoldsLocked() {
    std::lock_guard noting(inFlightMutex_);
    fileHolds_ = known_ ? known_->configuration : Configuration::defaultValue();
}

void FileConfigurationStore::removeHeldRecordsLocked() {
    keptInRuntimeSaid_ = false;
    std::error_code ec;
    for (const auto& record : recordedAt_) fs::remove(record, ec);
    recordedAt_.clear();
    recordedText_.clear();
}

void FileConfigurationStore::syncHeldRecordLocked() {
    if (const auto record = heldRecordLocked()) {
        const std::string text = record->text(fileURL_);
        if (text != recordedText_ && !writeHeldRecordLocked(text))
            Log::app().error("the held settings change is kept in memory only until a record folder takes it");
        return;
    }
    if (recordedAt_.empty() || holdsOnlyThisRun_) return;
    // Removed only once the file is proved to hold what was last written into it.
    if (known_ && known_->bytes && !writer_) {
        auto found = UserFile::read(landingPath(fileURL_), maximumFileBytes);
        if (!found || found->bytes != *known_->bytes) {
            Log::app().info("{} does not read back as last written; the record of the held change stays",
                            fileURL_.string());
            return;
        }
    }
    removeHeldRecordsLocked();
}

std::optional<std::string> FileConfigurationStore::keepHeldChange(const std::optional<Configuration>& unsaved) {
    std::unique_lock lock(mutex_, std::defer_lock);
    HeldChangeRecord record;
    // A save that does not end (a folder that stopped answering) holds the lock: what it was
    // saving, against what the file held, is kept instead, so the quit is not held up by it.
    if (lock.try_lock_for(keepWaitsForSave)) {
        if (holdsOnlyThisRun_) {
            Log::app().info("a change held for a read-only linked settings file ends with this run");
            std::error_code ec;
            for (const auto& path : recordPathsLocked()) fs::remove(path, ec);
            recordedAt_.clear();
            recordedText_.clear();
            return std::nullopt;
        }
        const Configuration before = known_ ? known_->configuration : Configuration::defaultValue();
        const std::optional<Configuration> change = unsaved ? unsaved : held_;
        if (!change || (!held_ && *change == before)) return std::nullopt;
        record = HeldChangeRecord{before, *change, std::nullopt};
        if (known_ && known_->bytes && !known_->bytes->empty()) record.personsText = known_->bytes;
        // Held since it was first held: already on disk as it stands.
        if (!recordedAt_.empty() && recordedText_ == record.text(fileURL_)) {
            Log::app().info("kept the change the settings file could not take in {}, for the next launch",
                            recordedAt_.front().string());
            return std::nullopt;
        }
    } else {
        std::lock_guard noting(inFlightMutex_);
        if (!inFlight_) return std::nullopt;
        record = HeldChangeRecord{inFlight_->before, unsaved.value_or(inFlight_->wanted), std::nullopt};
        keptInFlight_ = record.change;
        Log::app().error("a save of {} has not ended; keeping the change for the next launch", fileURL_.string());
    }
    const std::string text = record.text(fileURL_);
    // The runtime folder first: it answers when the person's home does not. The other folders are
    // tried on a thread the quit may walk away from, each within a bound.
    std::vector<fs::path> folders = recordFolders_;
    const bool runtimeFirst = folders.size() >= 2;
    if (runtimeFirst) std::rotate(folders.rbegin(), folders.rbegin() + 1, folders.rend());
    std::optional<fs::path> keptAt;
    std::optional<fs::path> runtimeCopy;
    std::string why;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path folder = folders[i];
        const fs::path path = heldRecordPath(folder);
        const auto write = [folder, path, text] {
            auto written = ensurePrivateFolder(folder);
            if (written) written = writeFileAtomically(path, text, 0600);
            return written ? std::string() : written.error().describe();
        };
        const bool inRuntime = runtimeFirst && i == 0;
        std::optional<std::string> failed =
            inRuntime ? std::optional(write()) : AbandonableCall::within(keepWaitsForFolder, write, "q.cfgkeep");
        if (!failed) {
            Log::app().error("{} did not answer within {} ms; the change is not kept there", folder.string(),
                             keepWaitsForFolder.count());
            why = folder.string() + " does not answer";
            continue;
        }
        if (!failed->empty()) {
            Log::app().error("could not keep the unsaved change in {}: {}", path.string(), *failed);
            why = *failed;
            continue;
        }
        Log::app().info("kept the change the settings file could not take in {}, for the next launch", path.string());
        if (inRuntime) {
            runtimeCopy = path;
            continue;  // kept; a folder that lasts beyond the session is tried as well
        }
        keptAt = path;
        break;
    }
    std::error_code ec;
    if (keptAt && runtimeCopy) fs::remove(*runtimeCopy, ec);
    if (!keptAt) keptAt = runtimeCopy;
    if (keptAt) {
        if (lock.owns_lock()) {
            recordedAt_ = {*keptAt};
            recordedText_ = text;
        } else if (std::lock_guard noting(inFlightMutex_); !keptInFlight_) {
            // The save ended while this was written: the record would make its change again.
            fs::remove(*keptAt, ec);
            Log::app().info("the save a quit could not wait for ended meanwhile; its kept change is removed");
            return std::nullopt;
        }
        if (keptAt == runtimeCopy && !recordFolders_.empty() && heldRecordPath(recordFolders_.front()) != *keptAt)
            return "A change made in Quorlane could not be saved in the settings file " + fileURL_.string() +
                   ", and " + recordFolders_.front().string() + " did not take it (" + why + "), so it is kept in " +
                   keptAt->string() + " and saved at the next launch. That folder is cleared when you log out or "
                   "restart the computer: start Quorlane again before then to keep the change.";
        return std::nullopt;
    }
    // Named as the person set it up: following its links could wait on a folder that does not answer.
    return "A change made in Quorlane could not be saved in the settings file " + fileURL_.string() +
           " nor kept for the next launch (" + (why.empty() ? std::string("no folder to keep it in") : why) +
           "), so it is lost when Quorlane quits.";
}

void FileConfigurationStore::reset() {
    std::error_code ec;
    fs::remove(fileURL_, ec);
    std::lock_guard lock(mutex_);
    const NotesFileHolds noted{*this};
    for (const auto& record : recordPathsLocked()) fs::remove(record, ec);
    known_ = Known{std::nullopt, Configuration::defaultValue()};
    held_.reset();
    recordedAt_.clear();
    recordedText_.clear();
    torn_.reset();
}

}  // namespace quorlane
