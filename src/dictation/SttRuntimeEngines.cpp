// The dictation runtime's engines: the default engine, the hyper set of downloaded in-process
// engines, their statuses, preparation ahead of use and unloading when idle.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "base/Deadline.hpp"
#include "base/Log.hpp"
#include "dictation/FirstReportedReason.hpp"
#include "dictation/HyperEngineReconcile.hpp"
#include "dictation/ManagedTranscriber.hpp"
#include "dictation/SttEngineStatusSummary.hpp"
#include "dictation/SttRuntime.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "models/ModelSizeCatalog.hpp"

namespace quorlane {

namespace {

spdlog::logger& enginesLog() { return Log::category("stt.runtime"); }

}  // namespace

// Three sources answer in turn: an endpoint backend counts as available at once, then the
// application's own list if it was made for this language, then a look at the disk. With neither
// list nor disk check the answer is true, so a missing dependency holds no engine back.
bool SttRuntime::modelAvailable(SpeechToTextBackend backend, const std::optional<std::string>& language) const {
    // An endpoint has no model on this machine to download: whether it answers is another matter.
    if (std::ranges::find(inProcessSpeechBackends, backend) == inProcessSpeechBackends.end()) return true;
    // The list speaks for one language. If it was made for "en" and the question is about "de", it
    // is passed over and the disk check answers instead.
    if (availableSpeechBackends_ && availableSpeechLanguage_ == language) return availableSpeechBackends_->contains(backend);
    return dependencies_.isDownloadedOnDisk ? dependencies_.isDownloadedOnDisk(backend) : true;
}

// Bytes the next take would have to fetch before it could transcribe. A filled hyper set needs
// none, because syncEngines admits to it only backends whose model is available; an empty one
// falls through to the default engine.
std::int64_t SttRuntime::pendingDownloadBytes() const {
    const auto& configuration = takeConfiguration();
    if ((configuration.hyperMode && !hyperEngines_.empty()) || !defaultEngine_) return 0;
    const SpeechToTextBackend backend = defaultEngine_->backend();
    // A backend that was prepared has its model loaded, so neither the list nor the disk needs
    // asking.
    if (preparedBackends_.contains(backend) || modelAvailable(backend, configuration.language)) return 0;
    // The application's list may predate a download that an earlier take made: the disk decides.
    if (dependencies_.isDownloadedOnDisk && dependencies_.isDownloadedOnDisk(backend)) return 0;
    return ModelSizeCatalog::expectedBytes(backend);
}

// The task owns the shared pointers until unload() has returned, so callers may drop their own
// references at once and the runtime's queue does not wait for a model to be released.
void SttRuntime::unloadInBackground(std::vector<std::shared_ptr<Transcribing>> engines) {
    if (engines.empty()) return;
    tasks_.postBlocking(
        [engines = std::move(engines)] {
            for (const auto& engine : engines) engine->unload();
        },
        "q.stt-unload");
}

// Brings the engines in line with the configuration: the default engine first, then the hyper set,
// then the statuses, then preparation. The last two read defaultEngine_ and hyperEngines_, so they
// have to follow the changes.
void SttRuntime::syncEngines(const SpeechToTextConfiguration& configuration) {
    const SpeechToTextBackend effective = configuration.effectiveBackend();
    // The engine is rebuilt when its backend, language or endpoint settings differ. The comparison
    // uses the effective backend while the factory is given the configured one, so the engine it
    // makes must report the effective backend, or each sync would build another.
    if (dependencies_.transcriberFactory &&
        (!defaultEngine_ || defaultEngine_->backend() != effective || defaultEngineLanguage_ != configuration.language ||
         !(defaultEngineAPI_ == configuration.api))) {
        auto previous = std::exchange(
            defaultEngine_, dependencies_.transcriberFactory(configuration.backend, configuration.api, configuration.language));
        defaultEngineLanguage_ = configuration.language;
        defaultEngineAPI_ = configuration.api;
        if (previous) {
            // The engines say only that they unloaded: this is why.
            enginesLog().info("stt engine {} unloaded: the engine or its settings changed", enumName(previous->backend()));
            unloadInBackground({previous});
        }
    }
    if (configuration.hyperMode) {
        // While a take is being transcribed its race may be using these engines, so the set is
        // left as it is; a sync after that take brings it up to date.
        if (machine_.mode().kind != SttStateMachine::Mode::Kind::transcribing) {
            // Engines are made for one language, so a change of language empties the whole set.
            // The current list below is then empty too, and nothing made for the old language is
            // reused.
            if (hyperEngineLanguage_ != configuration.language) {
                unloadInBackground(std::exchange(hyperEngines_, {}));
                hyperEngineLanguage_ = configuration.language;
            }
            std::vector<SpeechToTextBackend> desired;
            for (const auto backend : inProcessSpeechBackends)
                if (modelAvailable(backend, configuration.language)) desired.push_back(backend);
            std::vector<SpeechToTextBackend> current;
            for (const auto& engine : hyperEngines_) current.push_back(engine->backend());
            const auto plan = HyperEngineReconcile::plan(desired, current);
            // Order counts as well as membership. An unchanged plan leaves the engines alone,
            // which keeps repeated syncs from rebuilding the set or logging again.
            if (plan.order != current) {
                std::vector<std::shared_ptr<Transcribing>> dropped;
                std::map<SpeechToTextBackend, std::shared_ptr<Transcribing>> existing;
                for (const auto& engine : hyperEngines_) {
                    const auto backend = engine->backend();
                    if (std::find(plan.drop.begin(), plan.drop.end(), backend) != plan.drop.end()) dropped.push_back(engine);
                    existing.emplace(backend, engine);
                }
                std::vector<std::shared_ptr<Transcribing>> next;
                std::string names;
                // Engines that stay are carried over as the same objects and keep a model they
                // have loaded; the factory is asked just for the newcomers. With a plan of A, B, C
                // and a current set of A, C, the first and last are reused and B is made.
                for (const auto backend : plan.order) {
                    auto found = existing.find(backend);
                    if (found != existing.end()) next.push_back(found->second);
                    else if (dependencies_.transcriberFactory)
                        next.push_back(dependencies_.transcriberFactory(backend, APIEndpointConfig{}, configuration.language));
                    names += (names.empty() ? "" : ", ") + std::string(enumName(backend));
                }
                hyperEngines_ = std::move(next);
                unloadInBackground(std::move(dropped));
                enginesLog().info("hyper mode ON — racing {} DOWNLOADED engine(s): {}", hyperEngines_.size(), names);
            }
        }
    } else if (!hyperEngines_.empty()) {
        unloadInBackground(std::exchange(hyperEngines_, {}));
        hyperEngineLanguage_.reset();
        enginesLog().info("hyper mode OFF — released extra engines");
    }
    emitUnloadedModelStatus(configuration);
    prewarmInstalledEngines(configuration);
}

// Reports statuses without loading anything. Each backend starts from what modelAvailable says and
// is raised to ready if it was prepared for these same settings.
void SttRuntime::emitUnloadedModelStatus(const SpeechToTextConfiguration& configuration) {
    std::vector<SpeechToTextBackend> backends;
    if (configuration.hyperMode) {
        for (const auto& engine : hyperEngines_) backends.push_back(engine->backend());
    } else if (defaultEngine_) {
        backends.push_back(defaultEngine_->backend());
    }
    const auto summary = SttEngineStatusSummary::summarize(
        backends, [this, &configuration](SpeechToTextBackend b) { return modelAvailable(b, configuration.language); });
    // preparedBackends_ means something only together with the backends, language and endpoint it
    // was filled for. After a change of language, an entry left from before must not make a row
    // say ready.
    const PreparationIdentity identity{backends, configuration.language, configuration.api};
    const bool matches = preparedResourceIdentity_ && *preparedResourceIdentity_ == identity;
    if (hooks.onEngineModelStatusChanged)
        for (const auto& [backend, status] : summary.perEngine)
            hooks.onEngineModelStatusChanged(backend,
                                             matches && preparedBackends_.contains(backend) ? ModelStatus::ready() : status);
    if (hooks.onModelStatusChanged) {
        // One unprepared engine keeps the feature from being ready. With two engines and one
        // prepared, that one's row says ready while the feature shows the summary's status.
        bool all = matches && (backends.empty() || !preparedBackends_.empty());
        for (const auto backend : backends) all = all && preparedBackends_.contains(backend);
        hooks.onModelStatusChanged(all ? ModelStatus::ready() : summary.feature);
    }
}

// Loads models before a take needs them. The queue side records what is being prepared and opens a
// new generation; a background task then loads the engines one by one and posts each result back,
// where it counts only while its generation is still accepted.
void SttRuntime::prewarmInstalledEngines(const SpeechToTextConfiguration& configuration) {
    if (!idleMode() || !isEnabled()) return;
    std::vector<std::shared_ptr<Transcribing>> engines;
    if (configuration.hyperMode && !hyperEngines_.empty()) engines = hyperEngines_;
    else if (defaultEngine_) engines = {defaultEngine_};
    std::vector<SpeechToTextBackend> backends;
    for (const auto& engine : engines) backends.push_back(engine->backend());
    const PreparationIdentity identity{backends, configuration.language, configuration.api};
    if (!configuration.prewarmInstalledModels) {
        // The stop ends the running task, but results it has already posted are still on their
        // way: invalidating the gate refuses those. Clearing the identity lets preparation start
        // afresh once the setting is turned on again.
        preparationStop_.request_stop();
        std::lock_guard lock(gateMutex_);
        preparationGate_.invalidate();
        preparationIdentity_.reset();
        return;
    }
    // syncEngines comes here each time, so the same engines and settings must not start a second
    // preparation. A run that did not load everything clears this identity, which lets a later
    // sync try again.
    if (preparationIdentity_ && *preparationIdentity_ == identity) return;
    preparationStop_.request_stop();
    // A stop that was requested cannot be taken back, so the new run needs a source of its own.
    preparationStop_ = std::stop_source();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(gateMutex_);
        generation = preparationGate_.begin();
    }
    preparationIdentity_ = identity;
    // On a retry with the same identity, engines that loaded last time stay marked as prepared;
    // other settings make those marks worthless.
    if (!preparedResourceIdentity_ || !(*preparedResourceIdentity_ == identity)) preparedBackends_.clear();
    preparedResourceIdentity_ = identity;

    std::weak_ptr<SttRuntime> weak = weak_from_this();
    auto scheduler = dependencies_.scheduler;
    // Carries work back to the runtime's queue without keeping the runtime alive. The gate is
    // checked there, at the moment of use, and its lock is released before the work runs, so hooks
    // are not called with the mutex held.
    const auto current = [weak, generation](const std::function<void(SttRuntime&)>& work) {
        if (auto self = weak.lock())
            self->post([generation, work](SttRuntime& s) {
                bool ok = false;
                {
                    std::lock_guard lock(s.gateMutex_);
                    ok = s.runtimeEnabled_ && s.preparationGate_.accepts(generation);
                }
                if (ok) work(s);
            });
    };
    tasks_.postBlocking(
        [engines, scheduler, current, stop = preparationStop_.get_token()] {
            bool all = true;
            for (const auto& engine : engines) {
                if (stop.stop_requested()) return;
                const auto readiness = Deadline::run(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(raceReadinessSeconds)),
                    [engine](std::stop_token) { return engine->readiness(); }, stop, *scheduler);
                // Preparing an engine whose files are not present would mean a download. It is
                // skipped and the run counts as incomplete; no answer within the time limit is
                // treated the same way.
                if (!readiness || readiness->assets != SpeechEngineReadiness::Assets::present) {
                    all = false;
                    continue;
                }
                // Held beyond this call: a preparation past its time limit may still tell its reason,
                // the engine's words for the tray's row.
                const auto failure = std::make_shared<FirstReportedReason>("the model did not load");
                ModelDownloadProgressReporter reporter({}, [failure](const std::string& reason) { failure->note(reason); });
                // Whatever the files turn out to be meanwhile (proved damaged, say), nothing is
                // fetched ahead of a take: the row says why the model is not there.
                reporter.mayDownload = false;
                const bool prepared =
                    TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine, reporter, stop, scheduler);
                // A busy engine counts as unprepared here even though its row is left alone below,
                // so the identity is cleared at the end and the engine gets another try.
                all = all && prepared;
                // A transcription past its time limit still holds the engine: its row keeps saying
                // what happened to it rather than that the model did not load.
                if (!prepared && failure->known() == ManagedTranscriber::busyReason) continue;
                const auto backend = engine->backend();
                const ModelStatus status = prepared ? ModelStatus::ready() : ModelStatus::failed(failure->text());
                current([backend, prepared, status](SttRuntime& s) {
                    if (prepared) {
                        s.preparedBackends_.insert(backend);
                        // Loading counts as use. Without this, a model prepared ahead and then not
                        // dictated to would have no last use, and idleSweep would leave it in
                        // memory.
                        s.lastEngineUseAt_ = s.dependencies_.clock->now();
                    } else {
                        // A reload that failed leaves nothing loaded: never "ready" on an earlier load.
                        s.preparedBackends_.erase(backend);
                    }
                    if (s.hooks.onEngineModelStatusChanged) s.hooks.onEngineModelStatusChanged(backend, status);
                });
            }
            if (stop.stop_requested()) return;
            current([all](SttRuntime& s) {
                // Just the identity of the run is cleared. The engines that did load keep their
                // ready marks, and the next sync that reaches preparation starts a new run.
                if (!all) {
                    s.preparationIdentity_.reset();
                    return;
                }
                s.lastEngineUseAt_ = s.dependencies_.clock->now();
                s.didFirstTranscribeThisLaunch_ = true;
                if (s.hooks.onModelStatusChanged) s.hooks.onModelStatusChanged(ModelStatus::ready());
            });
        },
        "q.stt-prewarm");
}

// Releases the loaded models but keeps the engine objects, so a later take can prepare them again.
// The prepared marks are cleared before the statuses go out; otherwise emitUnloadedModelStatus
// would still call these engines ready.
void SttRuntime::unloadAllEngines(const std::string& reason) {
    preparationIdentity_.reset();
    preparedResourceIdentity_.reset();
    preparedBackends_.clear();
    // Stop and invalidation go together: the first ends a preparation still running, the second
    // refuses a "ready" it has already posted for a model about to be unloaded.
    preparationStop_.request_stop();
    {
        std::lock_guard lock(gateMutex_);
        preparationGate_.invalidate();
    }
    std::vector<std::shared_ptr<Transcribing>> engines;
    if (defaultEngine_) engines.push_back(defaultEngine_);
    engines.insert(engines.end(), hyperEngines_.begin(), hyperEngines_.end());
    // Without a last use idleSweep returns early, so an idle runtime is unloaded once and not at
    // each tick.
    lastEngineUseAt_.reset();
    if (isEnabled()) emitUnloadedModelStatus(machine_.configuration());
    unloadInBackground(std::move(engines));
    enginesLog().info("stt engines unloaded after {}", reason);
}

void SttRuntime::idleSweep(WallTime) {
    if (!idleMode() || !lastEngineUseAt_) return;
    // The tick's wall date and the monotonic last use cannot be compared; the monotonic clock
    // measures the idle time.
    if (secondsBetween(*lastEngineUseAt_, dependencies_.clock->now()) >= idleUnloadAfter) unloadAllEngines("idle");
}

}  // namespace quorlane
