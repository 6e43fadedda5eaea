#include "appmodel/SttModelStatusBoard.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace quorlane {

namespace {

bool isKind(const std::optional<ModelStatus>& status, ModelStatus::Kind kind) {
    return status && status->kind == kind;
}

bool runsInProcess(SpeechToTextBackend backend) {
    return std::ranges::find(inProcessSpeechBackends, backend) != inProcessSpeechBackends.end();
}

}  // namespace

std::uint64_t SttModelStatusBoard::nextReading() { return ++readings_; }

// The engine loaded its files, or a transfer of them completed: they are on disk now, whatever
// a reading asked for before says.
void SttModelStatusBoard::evidence(Entry& entry) {
    entry.onDisk = true;
    entry.evidenceAfter = readings_;
}

SttModelStatusBoard::Effects SttModelStatusBoard::reduce(const Event& event) {
    Effects effects;
    switch (event.kind) {
        case Event::Kind::readRequested: effects.readDisk = nextReading(); return effects;
        case Event::Kind::diskRead: {
            if (event.reading < lastApplied_) return effects;
            lastApplied_ = event.reading;
            for (const SpeechToTextBackend backend : inProcessSpeechBackends) {
                Entry& entry = entries_[backend];
                if (event.reading <= entry.evidenceAfter) continue;
                const bool found = event.onDisk.contains(backend);
                const auto problem = event.problems.find(backend);
                std::optional<ModelStatus> diskProblem;
                // Files on disk are only ever said to be under a proof; files not there, why.
                if (problem != event.problems.end() &&
                    found == (problem->second.kind == ModelStatus::Kind::checking))
                    diskProblem = problem->second;
                if (entry.onDisk != found || entry.diskProblem != diskProblem) effects.changed = true;
                entry.onDisk = found;
                entry.diskProblem = std::move(diskProblem);
            }
            return effects;
        }
        case Event::Kind::filesRemoved: {
            // A failure of the files deleted (a damaged file, something of ours in the way) no
            // longer holds; the reading asked for here tells what is left.
            Entry& entry = entries_[event.backend];
            const auto shownBefore = std::pair(entry.activity, entry.onDisk);
            if (!isKind(entry.activity, ModelStatus::Kind::downloading)) entry.activity.reset();
            entry.onDisk = false;
            entry.diskProblem.reset();
            entry.fetched = false;
            effects.readDisk = nextReading();
            effects.changed = shownBefore != std::pair(entry.activity, entry.onDisk);
            return effects;
        }
        case Event::Kind::reported: break;
    }

    Entry& entry = entries_[event.backend];
    const auto shownBefore = std::tuple(entry.activity, entry.onDisk, entry.diskProblem);
    const bool local = runsInProcess(event.backend);
    entry.report = event.status;
    if (!event.fromModelsPane)
        entry.takeFetches =
            event.status.kind == ModelStatus::Kind::downloading || event.status.kind == ModelStatus::Kind::loading;
    switch (event.status.kind) {
        case ModelStatus::Kind::downloading:
            // A take and the pane may report one transfer, each at its own pace: the row never
            // goes back while it runs.
            if (isKind(entry.activity, ModelStatus::Kind::downloading) && entry.activity->fraction &&
                (!event.status.fraction || *event.status.fraction < *entry.activity->fraction)) {
                entry.fetched = true;
                break;
            }
            entry.activity = event.status;
            entry.fetched = true;
            break;
        case ModelStatus::Kind::failed:
            // A failed load may have removed a damaged file; a failed download keeps nothing.
            entry.activity = event.status;
            entry.fetched = false;
            effects.readDisk = nextReading();
            break;
        case ModelStatus::Kind::ready:
            entry.activity.reset();
            // The engine loaded the files, and a load proves their bytes before it answers ready.
            if (local) {
                evidence(entry);
                entry.diskProblem.reset();
            }
            if (std::exchange(entry.fetched, false)) effects.readDisk = nextReading();
            break;
        case ModelStatus::Kind::checking:
            // Only a reading of the disk says so, never a runtime or a download.
            break;
        case ModelStatus::Kind::loading:
            // The transfer is over: the files are here, and the model is read until the
            // preparation's end (ready or failed) says how it went.
            entry.activity = event.status;
            if (local) evidence(entry);
            break;
        case ModelStatus::Kind::unknown:
            // After a transfer the preparation verifies and loads: the bytes are here, and its
            // end (ready or failed) reads the disk. Otherwise a failure stays until the next attempt.
            if (isKind(entry.activity, ModelStatus::Kind::downloading) || isKind(entry.activity, ModelStatus::Kind::loading)) {
                entry.activity.reset();
                if (local) evidence(entry);
            } else if (std::exchange(entry.fetched, false)) {
                effects.readDisk = nextReading();
            }
            break;
        case ModelStatus::Kind::notDownloaded:
            // The pane's Cancel of a transfer a take shares: the take's download goes on.
            if (event.fromModelsPane && entry.takeFetches) break;
            // A download that stopped without a result; a failure stays until the next attempt.
            if (isKind(entry.activity, ModelStatus::Kind::downloading) || isKind(entry.activity, ModelStatus::Kind::loading))
                entry.activity.reset();
            if (std::exchange(entry.fetched, false)) effects.readDisk = nextReading();
            break;
    }
    effects.changed = shownBefore != std::tuple(entry.activity, entry.onDisk, entry.diskProblem);
    return effects;
}

const SttModelStatusBoard::Entry* SttModelStatusBoard::find(SpeechToTextBackend backend) const {
    const auto found = entries_.find(backend);
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<ModelStatus> SttModelStatusBoard::activity(SpeechToTextBackend backend) const {
    const Entry* entry = find(backend);
    return entry ? entry->activity : std::nullopt;
}

bool SttModelStatusBoard::takeFetches(SpeechToTextBackend backend) const {
    const Entry* entry = find(backend);
    return entry && entry->takeFetches;
}

bool SttModelStatusBoard::onDisk(SpeechToTextBackend backend) const {
    const Entry* entry = find(backend);
    return entry && entry->onDisk.value_or(false);
}

ModelStatus SttModelStatusBoard::shown(SpeechToTextBackend backend) const {
    const Entry* entry = find(backend);
    if (!entry) return ModelStatus::unknown();
    if (entry->activity) return *entry->activity;
    if (!entry->onDisk) return ModelStatus::unknown();
    return entry->diskProblem.value_or(*entry->onDisk ? ModelStatus::ready() : ModelStatus::notDownloaded());
}

std::set<SpeechToTextBackend> SttModelStatusBoard::downloaded() const {
    std::set<SpeechToTextBackend> out;
    for (const auto& [backend, entry] : entries_)
        if (entry.onDisk.value_or(false)) out.insert(backend);
    return out;
}

std::map<SpeechToTextBackend, ModelStatus> SttModelStatusBoard::reports() const {
    std::map<SpeechToTextBackend, ModelStatus> out;
    for (const auto& [backend, entry] : entries_)
        if (entry.report) out.emplace(backend, *entry.report);
    return out;
}

ModelStatus SttModelStatusBoard::featureStatus(const ModelStatus& reported, SpeechToTextBackend selected,
                                               bool hyper) const {
    // Racing needs an engine on disk; without one the runtime takes the selected engine alone.
    if (hyper && !downloaded().empty()) return reported;
    const Entry* entry = find(selected);
    if (!entry) return reported;
    if (entry->activity) return *entry->activity;
    // The runtime judges by a list of downloaded engines that may predate the last reading.
    if (!entry->onDisk) return reported;
    switch (reported.kind) {
        case ModelStatus::Kind::notDownloaded:
            if (!*entry->onDisk) return reported;
            return entry->diskProblem.value_or(ModelStatus::unknown());
        case ModelStatus::Kind::unknown:
        case ModelStatus::Kind::checking:
        case ModelStatus::Kind::ready:
            // Files on disk under a proof are not ready yet, whatever an older word said; a
            // proof the disk no longer speaks of has ended.
            if (!*entry->onDisk) return ModelStatus::notDownloaded();
            if (entry->diskProblem) return *entry->diskProblem;
            return reported.kind == ModelStatus::Kind::checking ? ModelStatus::unknown() : reported;
        case ModelStatus::Kind::downloading:
        case ModelStatus::Kind::loading:
        case ModelStatus::Kind::failed: return reported;
    }
    std::unreachable();
}

}  // namespace quorlane
