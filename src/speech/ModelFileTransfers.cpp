#include "speech/ModelFileTransfers.hpp"

#include <condition_variable>
#include <optional>
#include <utility>
#include <vector>

#include "base/TaskGroup.hpp"

namespace quorlane {

namespace fs = std::filesystem;

struct ModelFileTransfers::Transfer {
    struct Listener {
        ProgressHandler handler;
        int deliveries = 0;  // reports being handed to it now
    };

    std::mutex mutex;  // every field below
    std::condition_variable changed;
    std::optional<Outcome> outcome;
    std::optional<SpeechRuntimeProgress> latest;  // the last report, which a joiner sees first
    std::map<int, std::shared_ptr<Listener>> listeners;
    int nextListener = 0;
    int askers = 0;      // changed only under the owner's map lock too
    bool stopping = false;  // its last asker left: nobody joins it any more
    std::stop_source stop;

    // Hands a report to every listener outside the lock; a listener that leaves waits for a
    // delivery to it under way, so none is called after its asker returned.
    void deliver(const SpeechRuntimeProgress& progress) {
        std::vector<std::shared_ptr<Listener>> targets;
        {
            std::lock_guard lock(mutex);
            latest = progress;
            for (const auto& [id, listener] : listeners) {
                ++listener->deliveries;
                targets.push_back(listener);
            }
        }
        for (const auto& target : targets) {
            target->handler(progress);
            {
                std::lock_guard lock(mutex);
                --target->deliveries;
            }
            changed.notify_all();
        }
    }

    void finish(Outcome result) {
        {
            std::lock_guard lock(mutex);
            if (!outcome) outcome = std::move(result);
        }
        changed.notify_all();
    }

    bool finished() {
        std::lock_guard lock(mutex);
        return outcome.has_value();
    }
};

namespace {

std::string modelFileTransferKey(const fs::path& file) { return file.lexically_normal().string(); }

// Ends the transfer as cancelled when the pool drops its work unrun (the owner's group stopped).
struct ModelFileTransferWork {
    std::shared_ptr<ModelFileTransfers::Transfer> transfer;
    std::function<void(std::stop_token)> run;
    bool ran = false;

    ~ModelFileTransferWork() {
        if (!ran) transfer->finish(std::unexpected(SpeechEngineCancelled{}));
    }
};

}  // namespace

ModelFileTransfers::Outcome ModelFileTransfers::obtain(const fs::path& file, const Judge& judge, Fetch fetch,
                                                       const ProgressHandler& onProgress, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    const std::string key = modelFileTransferKey(file);
    std::shared_ptr<Transfer> transfer;
    bool starts = false;
    std::optional<SpeechRuntimeProgress> standing;
    for (;;) {
        std::shared_ptr<Transfer> stopping;
        {
            // Joining happens under the map's lock, as leaving does: an asker either joins a
            // transfer before its last asker lets go, or finds it stopping and waits for its end.
            std::lock_guard lock(mutex_);
            if (const auto found = transfers_.find(key); found != transfers_.end()) {
                std::lock_guard transferLock(found->second->mutex);
                // A transfer whose work was dropped unrun has ended: the next asker starts afresh.
                if (!found->second->outcome) {
                    if (found->second->stopping) {
                        stopping = found->second;
                    } else {
                        transfer = found->second;
                        ++transfer->askers;
                        standing = transfer->latest;
                    }
                }
            }
            if (!transfer && !stopping) {
                const auto needed = judge ? judge() : std::expected<bool, SpeechEngineError>(true);
                if (!needed) return std::unexpected(needed.error());
                if (!*needed) return {};
                transfer = std::make_shared<Transfer>();
                transfer->askers = 1;
                transfers_.insert_or_assign(key, transfer);
                starts = true;
            }
        }
        if (transfer) break;
        // The stopped transfer removes its partial file before a new one may write there.
        if (probe_.waitingForStoppingTransfer) probe_.waitingForStoppingTransfer(file);
        const std::stop_callback onStop(stop, [stopping] {
            { std::lock_guard lock(stopping->mutex); }
            stopping->changed.notify_all();
        });
        std::unique_lock lock(stopping->mutex);
        stopping->changed.wait(lock, [&] { return stopping->outcome.has_value() || stop.stop_requested(); });
        if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    }

    // A joiner sees where the transfer stands at once; it listens from then on, so no report
    // older than one it has seen reaches it.
    if (standing && onProgress) onProgress(*standing);
    int listener = 0;
    std::shared_ptr<Transfer::Listener> own;
    if (onProgress) {
        std::lock_guard lock(transfer->mutex);
        listener = transfer->nextListener++;
        own = std::make_shared<Transfer::Listener>(Transfer::Listener{onProgress, 0});
        transfer->listeners.emplace(listener, own);
    }

    if (starts) {
        std::weak_ptr<ModelFileTransfers> owner = weak_from_this();
        auto work = std::make_shared<ModelFileTransferWork>(
            transfer, [owner, key, transfer, fetch = std::move(fetch)](std::stop_token groupStop) {
                // The owner's group ending (the application quits) stops it as the last asker would.
                const std::stop_callback onGroupStop(groupStop, [transfer] { transfer->stop.request_stop(); });
                const auto deliver = [transfer](const SpeechRuntimeProgress& progress) { transfer->deliver(progress); };
                auto result = fetch ? fetch(deliver, transfer->stop.get_token()) : Outcome{};
                // Forgotten before the askers hear of it: one who asks next judges the file in place.
                if (const auto self = owner.lock()) self->forget(key, transfer);
                transfer->finish(std::move(result));
            });
        TaskGroup::postBlockingInCallersGroup(
            [work](std::stop_token groupStop) {
                work->ran = true;
                work->run(std::move(groupStop));
            },
            "q.model-fetch");
    }

    const auto wake = [transfer] {
        { std::lock_guard lock(transfer->mutex); }
        transfer->changed.notify_all();
    };
    const std::stop_callback onStop(stop, wake);
    std::unique_lock lock(transfer->mutex);
    transfer->changed.wait(lock, [&] { return transfer->outcome.has_value() || stop.stop_requested(); });
    transfer->listeners.erase(listener);
    if (own) transfer->changed.wait(lock, [&] { return own->deliveries == 0; });
    if (transfer->outcome) {
        --transfer->askers;
        return *transfer->outcome;
    }
    lock.unlock();
    bool last = false;
    {
        // Decided under the map's lock, where askers join: none can join between this asker's
        // count and the mark, and so none is told "cancelled" by a stop it did not ask for.
        std::lock_guard mapLock(mutex_);
        std::lock_guard transferLock(transfer->mutex);
        last = --transfer->askers == 0 && !transfer->outcome;
        if (last) transfer->stopping = true;
    }
    if (last) {
        // Nobody waits any more: a later asker waits for this transfer's end and starts afresh,
        // and the last one out sees it end, so that its partial file is let go of on return.
        if (probe_.lastAskerLeaving) probe_.lastAskerLeaving(file);
        transfer->stop.request_stop();
        std::unique_lock ending(transfer->mutex);
        transfer->changed.wait(ending, [&] { return transfer->outcome.has_value(); });
    }
    return std::unexpected(SpeechEngineCancelled{});
}

int ModelFileTransfers::askers(const fs::path& file) const {
    std::shared_ptr<Transfer> transfer;
    {
        std::lock_guard lock(mutex_);
        const auto found = transfers_.find(modelFileTransferKey(file));
        if (found == transfers_.end()) return 0;
        transfer = found->second;
    }
    std::lock_guard lock(transfer->mutex);
    return transfer->askers;
}

void ModelFileTransfers::forget(const std::string& key, const std::shared_ptr<Transfer>& transfer) {
    std::lock_guard lock(mutex_);
    if (const auto found = transfers_.find(key); found != transfers_.end() && found->second == transfer) transfers_.erase(found);
}

}  // namespace quorlane
