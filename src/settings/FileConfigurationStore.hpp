#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/ConfigurationMerge.hpp"
#include "settings/ConfigurationStoring.hpp"
#include "settings/HeldChangeRecord.hpp"
#include "settings/SettingsFileRule.hpp"

namespace quorlane {

struct FileSnapshot;

// Keeps the configuration in config.json: pretty-printed JSON with sorted keys, mode 0600, in a
// 0700 folder, replaced atomically on every save.
//
// The file is the person's document. A save changes only the values the program's own change
// touches, against what the store last read or wrote: everything else stays as the file holds it
// now (hand edits not read yet, keys the program does not know, values it cannot decode, keys
// the person removed). Text that cannot be taken in at all (a syntax error, an empty file another
// program holds open for writing) is never written over: the change is held (save fails with the
// reason, and is tried again) and goes in once the file reads. An emptied file that nothing writes
// gets the settings in force back, never the defaults (SettingsFileRule). A change still held at
// quit is kept in the program's state folder (HeldChangeRecord) and saved at the next launch, or
// when the file a link points to is back. A value that does not decode
// keeps the running value and its text stays in the file. The new text only takes the place of
// the file it was made from: written by another program meanwhile, the file is read again and the
// change made in that. Links are resolved as the kernel does and written through (a dangling one
// to its target), the file's mode and owner are kept, a file with other hard links is rewritten
// in place (space reserved first), and a read-only file, another user's file or anything that is
// not a regular file is left alone and said.
//
// Calls may come from any thread.
class FileConfigurationStore final : public ConfigurationStoring {
public:
    // Reads an environment variable; none when unset.
    using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

    // How long a quit waits for a save still running before it keeps what that save was saving.
    static constexpr std::chrono::milliseconds keepWaitsForSave{250};
    // A change waits this long for the store before it is kept ahead of whatever holds it.
    static constexpr std::chrono::milliseconds storeBusyAfter{100};
    // How long a quit waits for a folder other than the runtime folder to take what is kept.
    static constexpr std::chrono::milliseconds keepWaitsForFolder{500};

    // Without a path the store uses defaultFileURL(); without record folders, defaultRecordFolders().
    explicit FileConfigurationStore(std::optional<std::filesystem::path> fileURL = std::nullopt,
                                    std::optional<std::vector<std::filesystem::path>> recordFolders = std::nullopt);

    // $XDG_CONFIG_HOME/quorlane/config.json, or ~/.config/quorlane/config.json when that is
    // unset, empty or relative.
    static std::filesystem::path defaultFileURL();
    static std::filesystem::path defaultFileURL(const EnvironmentLookup& environment);

    // Where a change still held at quit is kept for the next launch, in order: the program's state
    // folder, then its runtime folder (in memory: room when the disk is full, gone at logout).
    // Never the configuration folder, which may be a link into the person's dotfiles.
    static std::vector<std::filesystem::path> defaultRecordFolders(const EnvironmentLookup& environment);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // The record of a held change for this file in `folder` ("config.json.<digest>.unsaved"; the
    // digest tells configuration folders apart). Named from what the folder was when the store was
    // made or last loaded, so that naming it never waits on the folder (a quit).
    std::filesystem::path heldRecordPath(const std::filesystem::path& folder) const;
    // Where what the file held is kept while it is written in place ("config.json.<digest>.writing"
    // in the first record folder): a launch that finds it knows a write did not finish. Empty
    // without record folders.
    std::filesystem::path inPlaceRecordPath() const;

    Configuration load() override;
    // Why the last load could not use the whole file (with its path and what to do); none when
    // it could, or when there was no file.
    std::optional<std::string> loadProblem() const;
    // Removes temporary files that interrupted saves left behind (only the saver's exact names,
    // and only those too old to belong to a save running now).
    void sweepStaleTemporaries() const;
    // A hand edit of the file as the running program takes it in: the validated configuration,
    // with every value that did not decode at its running value and named in `fellBack`
    // ("snap.gap"). A change the store holds (the file could not be read when it was saved) is
    // written into the edit first and is part of the result.
    struct Edit {
        Configuration configuration;
        std::vector<std::string> fellBack;
    };
    struct OutsideChange {
        std::optional<Edit> edit;            // none when the file cannot be taken in
        std::optional<std::string> problem;  // then what cannot be read and where, with the path
    };
    // None when the file holds what this store last read or wrote (its own save, an edit already
    // taken in), is missing, or is empty (a tool of the person's is writing it; or it was emptied,
    // and the settings in force are written back into it and said; or a process that cannot be
    // looked at may be writing it, and they are held until the person's next change or the quit);
    // none too, without waiting, while a save runs (then waitsOnEmptiedFile asks for another look).
    // Looks at other processes through /proc: never on the GUI thread.
    std::optional<OutsideChange> readOutsideChange();
    [[nodiscard]] std::expected<Configuration, ConfigurationStoreError> save(const Configuration& configuration) override;
    [[nodiscard]] std::expected<Configuration, ConfigurationStoreError> saveChange(
        const Configuration& madeAgainst, const Configuration& configuration) override;
    void reset() override;
    // Whether the file is empty and not taken in yet, or a look was put off while a save ran:
    // looked at again shortly, for a writer may still fill it. Never waits for a save.
    bool waitsOnEmptiedFile() const;
    // Whether a change waits for the file to take it (also one kept from the last run).
    bool holdsChange() const;
    [[nodiscard]] std::optional<std::string> keepHeldChange(const std::optional<Configuration>& unsaved) override;

    // Replaces the final write of a save, for tests of failures no file system gives on demand
    // (a full disk).
    using Writer = std::function<std::expected<void, ConfigurationStoreError>(const std::filesystem::path& path,
                                                                             std::string_view bytes)>;
    void setWriterForTesting(Writer writer);

    // Told (outside the store's lock) what a save did that the person should hear of: the file
    // was gone and is written anew.
    void setOnNotice(std::function<void(const std::string&)> onNotice);

private:
    // What the file held when this store last read or wrote it; none for no file.
    struct Known {
        std::optional<std::string> bytes;
        Configuration configuration;
    };

    // What a failed in-place write that could not be undone was writing over, and writing.
    struct Torn {
        std::string before;
        std::string after;
    };

    // What a save running now is saving, and against what: kept at a quit that cannot wait for it.
    struct InFlight {
        Configuration before;
        Configuration wanted;
    };

    std::expected<Configuration, ConfigurationStoreError> saveOver(const std::optional<Configuration>& madeAgainst,
                                                                   const Configuration& configuration);
    Configuration loadFileLocked(const std::filesystem::path& path);
    std::optional<OutsideChange> readOutsideChangeLocked(std::string& notice);
    std::expected<Configuration, ConfigurationStoreError> saveLocked(const Configuration& configuration,
                                                                     std::string& notice,
                                                                     SettingsFileRule::Moment moment);
    // The watch found the file empty: written back, held or left to its writer, as the rule says.
    void takeInEmptiedLocked(const FileSnapshot& snapshot, std::string& notice);
    // What the store holds against an emptied file, for the rule.
    SettingsFileRule::Holds holdsLocked() const;
    // An empty file as the processes that hold it show it (a bounded look at /proc).
    static SettingsFileRule::File emptyFileState(const std::filesystem::path& path);
    // What goes back into an emptied file as the rule decided; an error when nothing may.
    std::expected<std::string, ConfigurationStoreError> emptiedText(const SettingsFileRule::Decision& rule,
                                                                    const Configuration& before,
                                                                    const Configuration& wanted) const;
    // What is held is on disk from the moment it is held: the record is written (again) when what
    // is held changes, and removed once nothing is held and the file reads back as last written.
    void syncHeldRecordLocked();
    // The record of what is held now; none when nothing is, or it ends with this run.
    std::optional<HeldChangeRecord> heldRecordLocked() const;
    // Writes `text` as the record of a held change in the first record folder that takes it, and
    // removes the copies elsewhere that this store knows of. Whether one took it.
    // Adds what waits to be said about where the held change is kept to `notice`.
    void takeKeptInRuntimeNoticeLocked(std::string& notice);
    bool writeHeldRecordLocked(const std::string& text);
    // A save about to touch the file first keeps its change in the runtime folder, which answers
    // when the configuration or state folder does not: a process ended meanwhile loses nothing.
    void writeAheadLocked(const Configuration& before, const Configuration& wanted);
    // The same while another holds the store (a look at the file or a save whose folder does not
    // answer): the change goes ahead against what the file held when last known, and is what a
    // quit keeps, so neither waits for that folder.
    void keepAheadWhileBusy(const Configuration& wanted);
    // Notes what the file holds now, for a change kept ahead while the store is busy.
    void noteFileHoldsLocked();
    // Notes it when a locked scope ends, whichever way it returns; declared after the lock.
    struct NotesFileHolds {
        FileConfigurationStore& store;
        ~NotesFileHolds() { store.noteFileHoldsLocked(); }
    };
    // Removes the records this store wrote or found.
    void removeHeldRecordsLocked();
    // A write in place that a crash or a power cut cut short: the text before it goes back, or
    // what happened is said (`said`). Whether the file is left torn.
    bool recoverInterruptedWriteLocked(const std::filesystem::path& path, std::optional<std::string>& said);
    // Whether a record lies in the runtime folder, which the system clears at logout.
    bool inRuntimeFolder(const std::filesystem::path& record) const;
    // Every place a record may be: the record folders, then beside the file (older versions).
    std::vector<std::filesystem::path> recordPathsLocked() const;
    // The held change laid over the file's text as the person has it now (`reading`), which they
    // may have changed since: where they changed a value the change sets, theirs stays, and it is
    // named as dropped.
    ConfigurationMerge::Result rebaseHeldLocked(const Configuration& reading) const;

    std::filesystem::path fileURL_;
    std::string folderKey_;  // the configuration folder's canonical path, as found at launch
    bool formerRecordSeen_ = false;  // a record older versions kept beside the file was there at load
    mutable std::timed_mutex mutex_;
    std::optional<Known> known_;
    std::optional<std::string> loadProblem_;
    std::optional<Configuration> held_;  // the program's change that the file could not take yet
    std::vector<std::filesystem::path> recordFolders_;
    std::vector<std::filesystem::path> recordedAt_;  // where a record of a held change may be on disk
    std::string recordedText_;                       // what the newest of them holds
    // A held change kept only in the runtime folder, which a logout clears: said when first kept
    // there, not only at quit (the sentence waits here for the next notice outside the lock).
    bool keptInRuntimeSaid_ = false;
    std::string keptInRuntimeNotice_;
    bool waitsForTarget_ = false;    // a change kept from the last run waits for a link's missing file
    bool holdsOnlyThisRun_ = false;  // the change can never go into the file (a read-only link): not kept
    bool emptiedKeptSaid_ = false;   // the settings in force are held against an emptied file, said
    std::mutex inFlightMutex_;
    std::optional<InFlight> inFlight_;
    std::optional<Configuration> keptInFlight_;  // kept at a quit while a save of it still ran
    std::optional<Configuration> fileHolds_;     // what the file held when the store last knew it
    mutable std::atomic<bool> intakeDeferred_{false};  // a look at the file was put off while a save ran
    std::optional<Torn> torn_;
    Writer writer_;
    std::function<void(const std::string&)> onNotice_;
};

}  // namespace quorlane
