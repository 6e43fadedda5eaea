#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// The one status of each speech engine's model that the tray shows, whichever path touched the
// model: a take's preparation and the start-up load (the dictation runtime's reports, including
// what it says after unloading), the Models pane's downloads, and readings of the models folder.
//
// A model reads as downloading while bytes arrive, as failed with its reason until the next
// attempt (a later download or a load that succeeds), and otherwise as what the disk holds. An
// attempt that ends (a failure, a download that finished or stopped) asks for the disk to be read
// again; a reading asked for before the latest sign of the files (an engine that loaded them, a
// transfer that completed) is older than that sign and leaves the model alone.
//
// A plain value: no clocks, no files, no threads.
class SttModelStatusBoard {
public:
    struct Event {
        enum class Kind {
            reported,       // a status from the dictation runtime or a Models-pane download
            readRequested,  // someone wants the disk read (launch, the menu opened, models changed)
            diskRead,       // the engines whose models a reading found on disk
            filesRemoved,   // the model's files were deleted: what was said of them goes with them
        };

        Kind kind = Kind::reported;
        SpeechToTextBackend backend = SpeechToTextBackend::appleSpeechAnalyzer;
        ModelStatus status;
        std::set<SpeechToTextBackend> onDisk;
        std::uint64_t reading = 0;  // diskRead: the ticket the reading was asked for with
        // diskRead: why a model not on disk cannot be used, or that one on disk is being checked
        std::map<SpeechToTextBackend, ModelStatus> problems;
        bool fromModelsPane = false;  // reported: by the Models pane's download, not a take's preparation

        static Event reported(SpeechToTextBackend backend, ModelStatus status, bool fromModelsPane = false) {
            return {Kind::reported, backend, std::move(status), {}, 0, {}, fromModelsPane};
        }
        static Event readRequested() { return {Kind::readRequested, {}, {}, {}, 0, {}, false}; }
        static Event diskRead(std::uint64_t reading, std::set<SpeechToTextBackend> onDisk,
                              std::map<SpeechToTextBackend, ModelStatus> problems = {}) {
            return {Kind::diskRead, {}, {}, std::move(onDisk), reading, std::move(problems), false};
        }
        static Event filesRemoved(SpeechToTextBackend backend) {
            return {Kind::filesRemoved, backend, {}, {}, 0, {}, false};
        }
    };

    struct Effects {
        bool changed = false;                      // what the tray shows changed: render
        std::optional<std::uint64_t> readDisk;     // read the disk (after the models changed) with this ticket
        bool operator==(const Effects&) const = default;
    };

    Effects reduce(const Event& event);

    // What the engine's row shows: downloading, loading, failed, ready (on disk; checking while a
    // recheck proves its bytes, until a reading or a load says how that ended) or notDownloaded
    // (or the failure the disk shows instead: something in the way, a file cut short); unknown
    // before anything is known of it.
    ModelStatus shown(SpeechToTextBackend backend) const;
    // A download in progress or a failure, which the row shows in place of the files' state.
    std::optional<ModelStatus> activity(SpeechToTextBackend backend) const;
    // Whether a take's preparation (not the Models pane) is fetching or loading the model now: a
    // pane's Cancel then stops only the pane's wait.
    bool takeFetches(SpeechToTextBackend backend) const;
    // Whether the engine's model is on disk, as last read or shown by the engine.
    bool onDisk(SpeechToTextBackend backend) const;
    std::set<SpeechToTextBackend> downloaded() const;
    // The last status the runtime or a download reported per engine, for the support report.
    std::map<SpeechToTextBackend, ModelStatus> reports() const;

    // The dictation model line from `reported`, the runtime's status of the dictation feature. With
    // one engine at a time (`hyper` off, or on with no engine on disk to race), that engine's
    // download or failure stands before it, and the disk before the runtime's list of downloaded
    // engines (which may predate the last reading): files found read as "—" (not loaded), files
    // under a proof as checking (even over an older "ready"), files gone as not downloaded.
    // Racing engines keep `reported`, their summary.
    ModelStatus featureStatus(const ModelStatus& reported, SpeechToTextBackend selected, bool hyper) const;

    bool operator==(const SttModelStatusBoard&) const = default;

private:
    struct Entry {
        std::optional<bool> onDisk;
        std::optional<ModelStatus> activity;  // downloading or failed
        std::optional<ModelStatus> report;
        // From the last reading: the failure of files not on disk, or `checking` of files on it.
        std::optional<ModelStatus> diskProblem;
        bool takeFetches = false;                // a take's preparation reports bytes or a load
        bool fetched = false;             // bytes arrived since the disk was last asked
        std::uint64_t evidenceAfter = 0;  // readings with a ticket up to this predate the latest sign
        bool operator==(const Entry&) const = default;
    };

    const Entry* find(SpeechToTextBackend backend) const;
    std::uint64_t nextReading();
    void evidence(Entry& entry);

    std::map<SpeechToTextBackend, Entry> entries_;
    std::uint64_t readings_ = 0;     // tickets handed out
    std::uint64_t lastApplied_ = 0;  // the newest reading applied
};

}  // namespace quorlane
