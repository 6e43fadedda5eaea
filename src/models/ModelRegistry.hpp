#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Deadline.hpp"
#include "base/Scheduler.hpp"
#include "models/BackendCategory.hpp"
#include "models/ModelDescriptor.hpp"
#include "models/ModelInfo.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

// Answers the status of one catalogue entry. Blocking; runs on a pool thread and may be called
// from several threads at once. It should give up soon after its stop token is triggered.
using ModelProbe = std::function<ModelInfo(const ModelDescriptor&, std::stop_token)>;

// The live list of the models one configuration can use, with one status probe per backend
// category and the last probed status of each model. No probe holds its caller longer than the
// registry's time-out: a probe that has not answered by then is reported as failed, and left to
// wind down on its own. Thread-safe; probing blocks, so call it off the main thread.
class ModelRegistry {
public:
    // There is no default time-out: the owner chooses one. `scheduler` times the probes.
    explicit ModelRegistry(std::chrono::duration<double> timeout,
                           std::shared_ptr<Scheduler> scheduler = Scheduler::system());
    ModelRegistry(const ModelRegistry&) = delete;
    ModelRegistry& operator=(const ModelRegistry&) = delete;

    std::chrono::duration<double> timeout() const { return timeout_; }

    // Adds an entry, or replaces the one with its id while keeping that id's first position.
    void registerModel(const ModelDescriptor& descriptor);
    void registerModels(const std::vector<ModelDescriptor>& descriptors);
    // Empties the catalogue and registers the list; the probes and the cached results stay.
    void replaceCatalog(const std::vector<ModelDescriptor>& descriptors);
    void setProbe(ModelProbe probe, BackendCategory category);

    // The registered entries in order of first registration.
    std::vector<ModelDescriptor> all() const;
    std::vector<ModelDescriptor> descriptors(ModelModality modality) const;
    // The last probe result of an id, even when the id has left the catalogue since.
    std::optional<ModelInfo> cached(std::string_view id) const;

    // Probes one entry and caches the result: the category's probe within the time-out (failed
    // with "probe timeout" when it does not answer in time), or unknown when the category has no
    // probe. None for an id that is not registered. A stop request answers at once with the
    // time-out result, which is then not cached.
    std::optional<ModelInfo> probe(std::string_view id, std::stop_token stop = {});
    // Probes the entries registered at the start, one after another, in order; an entry that
    // left the catalogue meanwhile is skipped. A stop request ends the walk with the results
    // gathered before it.
    std::vector<ModelInfo> probeAll(std::stop_token stop = {});

    // The operation's result, or `fallback` when the time-out passes (or `stop` is triggered)
    // first, or when the operation throws. The operation runs under a Deadline on the shared
    // pool; a late result is dropped. A time-out below one microsecond (or not a number) counts
    // as one.
    template <class T>
    static T withTimeout(std::chrono::duration<double> timeout, T fallback, std::function<T(std::stop_token)> operation,
                         Scheduler& scheduler, std::stop_token stop = {}) {
        auto outcome = Deadline::run(
            armedLimit(timeout),
            [operation = std::move(operation)](std::stop_token token) -> std::optional<T> {
                // A throwing operation counts as one that never answered.
                try {
                    return operation(std::move(token));
                } catch (...) {
                    return std::nullopt;
                }
            },
            std::move(stop), scheduler);
        if (outcome && *outcome) return std::move(**outcome);
        return fallback;
    }

private:
    // The limit withTimeout arms: at least a microsecond (also for not a number), at most a
    // billion seconds.
    static std::chrono::nanoseconds armedLimit(std::chrono::duration<double> timeout);

    const std::chrono::duration<double> timeout_;
    const std::shared_ptr<Scheduler> scheduler_;
    mutable std::mutex mutex_;
    std::map<std::string, ModelDescriptor, std::less<>> descriptors_;
    std::vector<std::string> order_;
    std::map<BackendCategory, ModelProbe> probes_;
    std::map<std::string, ModelInfo, std::less<>> cache_;
};

}  // namespace quorlane
