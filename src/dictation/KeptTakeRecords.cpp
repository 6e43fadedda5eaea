/*
 * Saves each kept take as a file in the first folder that accepts it, deletes that file on
 * detached threads, and at launch reads back the files matching the configuration key. Writes and
 * listings go through keptRecordsBounded, which shares a FolderState with its worker; a record's
 * write and removal share a Slot, and settle() waits on the Removals count. release() acts only on
 * takes entered by keep() or adopt(), so a take from find() must be adopted before it can be
 * released.
 */
#include "dictation/KeptTakeRecords.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/AbandonableCall.hpp"
#include "base/AtomicFile.hpp"
#include "base/Log.hpp"
#include "base/RegularFile.hpp"
#include "base/StableDigest.hpp"
#include "base/ThreadName.hpp"

namespace quorlane {

namespace fs = std::filesystem;

struct KeptTakeRecords::FolderState {
    fs::path path;
    std::mutex mutex;
    // Listings by find() count here too, so a hung one makes keep() pass the folder over as well.
    int stalled = 0;  // writes left behind that have not come back
};

// A record's place in one folder: its write and its removal take turns on it, so a removal
// never comes before the write it undoes, whatever thread gets there first.
struct KeptTakeRecords::Slot {
    std::mutex mutex;
    bool released = false;
};

struct KeptTakeRecords::Removals {
    std::mutex mutex;
    std::condition_variable ended;
    int underWay = 0;
};

namespace {

constexpr std::size_t maximumRecordBytes = 4 * 1024 * 1024;

// `work()` on a thread the caller waits on for at most `limit`; none when the folder did not
// answer in time, or had not answered an earlier call yet.
template <class Work>
auto keptRecordsBounded(const std::shared_ptr<KeptTakeRecords::FolderState>& folder, std::chrono::milliseconds limit,
                        Work work) -> std::optional<decltype(work())> {
    // Both flags are guarded by folder->mutex and settle which came first, the worker finishing or
    // the caller giving up.
    struct Call {
        bool done = false;
        bool leftBehind = false;
    };
    {
        std::lock_guard lock(folder->mutex);
        if (folder->stalled > 0) return std::nullopt;
    }
    auto call = std::make_shared<Call>();
    auto answer = AbandonableCall::within(
        limit,
        [folder, call, work = std::move(work)] {
            auto value = work();
            std::lock_guard lock(folder->mutex);
            call->done = true;
            if (call->leftBehind) --folder->stalled;
            return value;
        },
        "q.keptrec");
    if (!answer) {
        std::lock_guard lock(folder->mutex);
        // The worker may finish between the timeout and this lock. With done already true nothing
        // is counted; raising stalled from 0 to 1 then would leave nobody to lower it, and the
        // folder would be passed over for good.
        if (!call->done) {
            call->leftBehind = true;
            ++folder->stalled;
        }
    }
    return answer;
}

struct FolderReading {
    std::vector<std::pair<std::string, KeptTakeRecord>> records;
    std::vector<fs::path> unreadable;
    std::string error;
};

FolderReading readKeptRecords(const fs::path& folder, const std::string& key) {
    FolderReading out;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!KeptTakeRecord::isRecordOf(name, key)) continue;
        const auto text = RegularFile::read(it->path(), maximumRecordBytes);
        std::optional<KeptTakeRecord> record;
        if (text) record = KeptTakeRecord::parse(*text);
        if (record) {
            out.records.emplace_back(name, std::move(*record));
            continue;
        }
        // Set aside, so that it is said once and the person can still look at it.
        const fs::path aside = it->path().string() + ".unreadable";
        std::error_code moved;
        fs::rename(it->path(), aside, moved);
        // When the rename fails the file keeps its name, so that path is reported and the next
        // launch meets it again.
        out.unreadable.push_back(moved ? it->path() : aside);
    }
    if (ec) out.error = ec.message();
    return out;
}

}  // namespace

KeptTakeRecords::KeptTakeRecords(std::vector<Folder> folders, std::string configurationKey,
                                 std::chrono::milliseconds limit)
    : folders_(std::move(folders)),
      configurationKey_(std::move(configurationKey)),
      limit_(limit),
      removals_(std::make_shared<Removals>()) {
    // states_ and folders_ share their indices; each state is held by pointer because a late
    // worker can outlive this object.
    for (const auto& folder : folders_) {
        auto state = std::make_shared<FolderState>();
        state->path = folder.path;
        states_.push_back(std::move(state));
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Process 4242 at 255 ns would give "4242-ff". The clock part keeps runs apart when a process
    // ID is reused.
    run_ = fmt::format("{}-{:x}", ::getpid(), std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::vector<KeptTakeRecords::Folder> KeptTakeRecords::defaultFolders(const XdgDirectories::EnvironmentLookup& environment) {
    std::vector<Folder> out;
    // Order matters, as keep() stops at the first success: the lasting folder goes first. With
    // neither available the list is empty and keep() answers nowhere.
    if (auto state = XdgDirectories::programStateFolder(environment)) out.push_back(Folder{std::move(*state), false});
    if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
        out.push_back(Folder{fs::path(*runtime) / "quorlane", true});
    return out;
}

std::string KeptTakeRecords::configurationKey(const fs::path& configurationFolder) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(configurationFolder, ec);
    // Resolving links gives a symlink and its target the same key; this fallback only tidies the
    // text, so /a/b/../c becomes /a/c.
    if (ec) canonical = fs::absolute(configurationFolder, ec).lexically_normal();
    return stableDigestText(canonical.string());
}

KeptTakeRecords::Record KeptTakeRecords::newRecord(std::string name) const {
    Record record{std::move(name), {}, Where::nowhere};
    for (std::size_t i = 0; i < folders_.size(); ++i) record.places.push_back(std::make_shared<Slot>());
    return record;
}

// Each folder may take the full limit: with two silent ones at the default 500 ms, the caller
// waits about a second.
KeptTakeRecords::Where KeptTakeRecords::keep(std::uint64_t take, const KeptTakeRecord& kept) {
    auto record = newRecord(KeptTakeRecord::fileName(configurationKey_, run_, take));
    const std::string text = kept.text();
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const fs::path folder = folders_[i].path;
        const fs::path path = folder / record.name;
        auto failed = keptRecordsBounded(states_[i], limit_, [folder, path, text, slot = record.places[i]] {
            std::lock_guard lock(slot->mutex);
            // The take was released while this write was late; writing now would bring back a take
            // already let go.
            if (slot->released) return std::string();
            auto written = ensurePrivateFolder(folder);
            if (written) written = writeFileAtomically(path, text, 0600);
            return written ? std::string() : written.error().describe();
        });
        if (!failed) {
            Log::category("stt.inject").error("{} did not answer within {} ms; a kept take is not recorded there",
                                              folder.string(), limit_.count());
            continue;
        }
        if (!failed->empty()) {
            Log::category("stt.inject").error("could not record a kept take in {}: {}", folder.string(), *failed);
            continue;
        }
        record.where = folders_[i].clearedAtLogout ? Where::untilLogout : Where::lasting;
        break;
    }
    if (record.where == Where::nowhere)
        Log::category("stt.inject").error("a kept take is held in memory only: no folder took its record");
    const Where where = record.where;
    // Stored even when no folder answered: a late write may still create the file, and release()
    // needs its name and slots.
    records_[take] = std::move(record);
    return where;
}

void KeptTakeRecords::release(std::uint64_t take) {
    const auto found = records_.find(take);
    if (found == records_.end()) return;
    const Record record = std::move(found->second);
    records_.erase(found);
    // Every folder is tried, not just the recorded one, since a write given up on may have landed
    // in an earlier folder.
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        {
            // Counted before the thread exists; otherwise settle() could see 0 and return before
            // the removal began.
            std::lock_guard counting(removals_->mutex);
            ++removals_->underWay;
        }
        // Not waited on: a folder that does not answer keeps this thread, never the caller.
        std::thread([path = folders_[i].path / record.name, slot = record.places[i], removals = removals_] {
            setCurrentThreadName("q.keptrec");
            {
                std::lock_guard lock(slot->mutex);
                // Set under the lock shared with the write: an earlier write has its file deleted
                // next, a later one finds the flag and stops.
                slot->released = true;
                std::error_code ec;
                fs::remove(path, ec);
            }
            std::lock_guard counting(removals->mutex);
            --removals->underWay;
            removals->ended.notify_all();
        }).detach();
    }
}

void KeptTakeRecords::settle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(removals_->mutex);
    removals_->ended.wait_for(lock, limit, [this] { return removals_->underWay == 0; });
}

KeptTakeRecords::Where KeptTakeRecords::where(std::uint64_t take) const {
    const auto found = records_.find(take);
    return found == records_.end() ? Where::nowhere : found->second.where;
}

KeptTakeRecords::Found KeptTakeRecords::find(std::chrono::milliseconds limit) {
    Found out;
    std::map<std::string, Found::Take> byName;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        auto reading = keptRecordsBounded(states_[i], limit, [folder = folders_[i].path, key = configurationKey_] {
            return readKeptRecords(folder, key);
        });
        // A listing that broke off counts as unanswered, yet the records read before the error are
        // still used.
        if (!reading || !reading->error.empty()) {
            Log::category("stt.inject").error("{} {}; takes kept there by an earlier run are not given back now",
                                              folders_[i].path.string(),
                                              reading ? "could not be listed: " + reading->error : "did not answer");
            out.unanswered.push_back(folders_[i].path);
            if (!reading) continue;
        }
        // For a name met twice, try_emplace keeps the first folder's entry, so with the default
        // order a take in both is lasting.
        const Where where = folders_[i].clearedAtLogout ? Where::untilLogout : Where::lasting;
        // The same take in two folders (a write that came back late) is one take.
        for (auto& [name, record] : reading->records)
            byName.try_emplace(name, Found::Take{name, std::move(record), where});
        out.unreadable.insert(out.unreadable.end(), reading->unreadable.begin(), reading->unreadable.end());
    }
    // byName yields names in order and the sort is stable, so takes kept in the same millisecond
    // come back in a repeatable order.
    for (auto& [name, take] : byName) out.takes.push_back(std::move(take));
    std::ranges::stable_sort(out.takes, [](const Found::Take& a, const Found::Take& b) {
        return a.record.keptAtMilliseconds < b.record.keptAtMilliseconds;
    });
    return out;
}

// Keeps the earlier run's file name rather than building one from run_, so release() deletes the
// very file that was found. Nothing is written.
void KeptTakeRecords::adopt(std::uint64_t take, const Found::Take& found) {
    auto record = newRecord(found.name);
    record.where = found.where;
    records_[take] = std::move(record);
}

}  // namespace quorlane
