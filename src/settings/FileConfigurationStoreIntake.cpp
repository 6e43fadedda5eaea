// The file watch's intake: an edit of config.json made outside the program, read on the watch's
// own thread. It reads the file's state, asks SettingsFileRule what that state means, and
// performs the answer.
#include "settings/FileConfigurationStore.hpp"

#include <cstring>
#include <utility>

#include "base/Log.hpp"
#include "base/UserFile.hpp"
#include "settings/ConfigurationDocument.hpp"
#include "settings/SettingsFileParts.hpp"
#include "settings/SettingsFileRule.hpp"

namespace fs = std::filesystem;

namespace quorlane {

std::optional<FileConfigurationStore::OutsideChange> FileConfigurationStore::readOutsideChange() {
    std::string notice;
    std::function<void(const std::string&)> onNotice;
    std::optional<OutsideChange> out;
    {
        // A save holds the lock for as long as its folder takes to answer: the look never waits
        // for it, and looks again shortly (waitsOnEmptiedFile).
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            intakeDeferred_ = true;
            return std::nullopt;
        }
        const NotesFileHolds noted{*this};
        onNotice = onNotice_;
        out = readOutsideChangeLocked(notice);
        takeKeptInRuntimeNoticeLocked(notice);
    }
    if (!notice.empty() && onNotice) onNotice(notice);
    return out;
}

ConfigurationMerge::Result FileConfigurationStore::rebaseHeldLocked(const Configuration& reading) const {
    const Configuration before = known_ ? known_->configuration : Configuration::defaultValue();
    return ConfigurationMerge::rebased(before, *held_, reading, ConfigurationMerge::Conflicts::theirsWin);
}

void FileConfigurationStore::takeInEmptiedLocked(const FileSnapshot& snapshot, std::string& notice) {
    using SettingsFileRule::Change;
    using SettingsFileRule::Write;
    const fs::path path = SettingsFileParts::landingPath(fileURL_);
    // An editor that truncates and then writes gets its moment: looked at again shortly
    // (waitsOnEmptiedFile).
    if (SettingsFileParts::changedJustNow(path)) return;
    const SettingsFileRule::Decision rule =
        SettingsFileRule::decide(emptyFileState(path), holdsLocked(), SettingsFileRule::Moment::look);
    const Configuration before = known_ ? known_->configuration : Configuration::defaultValue();
    const Configuration running = held_ ? *held_ : before;
    if (rule.write == Write::nothing) {
        if (rule.change == Change::waits && rule.say != SettingsFileRule::Say::nothing) {
            // What ran stays in force, held for the person's next change or the quit; said once.
            // Text that does not parse holds no settings to keep: it goes back as it is at the
            // person's next change or the quit.
            // Both are kept on disk at once (syncHeldRecordLocked): an end the program does not
            // choose (the display gone at a logout, a kill) loses neither.
            if (!held_) held_ = running;
            syncHeldRecordLocked();
            if (!std::exchange(emptiedKeptSaid_, true)) {
                Log::app().info("{} is empty and a process that cannot be looked at may be writing it; holding the "
                                "settings in force",
                                path.string());
                notice = SettingsFileRule::sentence(rule.say, path);
            }
        }
        return;
    }
    auto text = emptiedText(rule, before, running);
    if (!text) {
        Log::app().error("{} is empty and nothing can be written back: {}", path.string(), text.error().describe());
        return;
    }
    std::expected<void, ConfigurationStoreError> written;
    if (writer_) written = writer_(path, *text);
    else if (auto done = UserFile::writeOver(fileURL_, *text, snapshot, 0600, SettingsFileParts::inPlaceRecords(recordFolders_, fileURL_, folderKey_)); !done) {
        if (done.error().kind == UserFileError::Kind::changed) return;  // the watch brings it
        written = std::unexpected(SettingsFileParts::fromUserFileError(done.error()));
    }
    if (!written) {
        Log::app().error("{} is empty and the settings in force could not be written back: {}", path.string(),
                         written.error().describe());
        return;  // the next save tries again, and says why it cannot
    }
    emptiedKeptSaid_ = false;
    notice = SettingsFileRule::sentence(rule.say, path);
    if (rule.change == Change::waits) {
        // The person's own text went back as it was last read; a held change stays held, and what
        // was held only for the emptied file is done.
        Log::app().info("{} was emptied; wrote the person's text back as it was last read", path.string());
        known_->bytes = *text;
        if (held_ && *held_ == before) held_.reset();
        syncHeldRecordLocked();
        return;
    }
    Log::app().info("{} was emptied; wrote the settings in force back", path.string());
    auto stored = ConfigurationDocument::read(*text, running);
    known_ = Known{*text, stored ? stored->configuration : running};
    held_.reset();
    syncHeldRecordLocked();
}

std::optional<FileConfigurationStore::OutsideChange> FileConfigurationStore::readOutsideChangeLocked(std::string& notice) {
    using SettingsFileParts::droppedSentence;
    const fs::path path = SettingsFileParts::landingPath(fileURL_);
    auto snapshot = UserFile::read(path, SettingsFileParts::maximumFileBytes);
    if (!snapshot) {
        if (SettingsFileParts::isMissing(snapshot.error())) return std::nullopt;
        return OutsideChange{std::nullopt, "The settings file " + path.string() + " cannot be read (" +
                                               std::strerror(snapshot.error()) +
                                               "); Quorlane goes on with the settings in force."};
    }
    std::string bytes = snapshot->bytes;
    if (known_ && known_->bytes == bytes) return std::nullopt;
    if (bytes.empty()) {
        takeInEmptiedLocked(*snapshot, notice);
        return std::nullopt;
    }
    emptiedKeptSaid_ = false;
    const Configuration before = known_ ? known_->configuration : Configuration::defaultValue();
    const Configuration running = held_ ? *held_ : before;
    // What a failed in-place write left: the held change writes the file whole at its next try.
    if (torn_ && UserFile::isTornWrite(bytes, torn_->before, torn_->after)) return std::nullopt;

    auto reading = ConfigurationDocument::read(bytes, running);
    if (!reading) {
        const std::string where = ConfigurationDocument::problem(bytes).value_or("it is not a settings object");
        return OutsideChange{std::nullopt, "The settings file " + path.string() + " cannot be read (" + where +
                                               "); Quorlane goes on with the settings in force and leaves the file "
                                               "as you wrote it until it reads."};
    }
    if (!held_) {
        known_ = Known{std::move(bytes), reading->configuration};
        return OutsideChange{Edit{reading->configuration, std::move(reading->fellBack)}, std::nullopt};
    }

    // The file reads again: what the person left alone of the held change is made in it now.
    const auto rebased = rebaseHeldLocked(reading->configuration);
    const Configuration& wanted = rebased.configuration;
    const std::vector<std::string>& dropped = rebased.dropped;
    const auto text = ConfigurationDocument::withChange(bytes, before, rebased.kept);
    auto merged = text ? ConfigurationDocument::read(*text, wanted) : std::nullopt;
    if (!text || !merged) return std::nullopt;  // cannot happen for text that just read
    if (!dropped.empty()) {
        notice = "The settings file " + path.string() + " could not take a change made in Quorlane. " +
                 droppedSentence(dropped);
        Log::app().info("{}: the person's newer values of {} win over the held change", path.string(),
                        ConfigurationMerge::namedList(dropped));
    }
    std::expected<void, ConfigurationStoreError> written;
    if (*text != bytes) {
        if (writer_) written = writer_(path, *text);
        else if (auto done = UserFile::writeOver(fileURL_, *text, *snapshot, 0600, SettingsFileParts::inPlaceRecords(recordFolders_, fileURL_, folderKey_)); !done) {
            // Written again meanwhile: the watch brings that edit next.
            if (done.error().kind == UserFileError::Kind::changed) return std::nullopt;
            written = std::unexpected(SettingsFileParts::fromUserFileError(done.error()));
        }
    }
    if (written) {
        if (*text != bytes) Log::app().info("{} reads again; saved the change held since it did not", path.string());
        known_ = Known{*text, merged->configuration};
        held_.reset();
        if (std::exchange(waitsForTarget_, false))
            notice = "The settings file " + path.string() +
                     " is back, and the change made in Quorlane before it last quit is saved in it." +
                     (notice.empty() ? "" : " " + notice);
    } else {
        // The edit is taken in; the held change stays held, on top of it.
        known_ = Known{std::move(bytes), reading->configuration};
        held_ = merged->configuration;
    }
    syncHeldRecordLocked();
    return OutsideChange{Edit{merged->configuration, std::move(merged->fellBack)}, std::nullopt};
}

}  // namespace quorlane
