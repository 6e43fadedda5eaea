/*
 * Keeps a list of models in order of registration and asks each category's probe for a model's
 * status under a time limit. One mutex guards the descriptors, their order, the probes and the
 * cache. probe copies what it needs under that lock, runs the probe unlocked so that a slow one
 * blocks no reader, then locks again to store the result. probeAll walks a snapshot of the ids
 * through probe, one by one.
 */
#include "models/ModelRegistry.hpp"

#include <algorithm>
#include <cmath>

namespace quorlane {

std::chrono::nanoseconds ModelRegistry::armedLimit(std::chrono::duration<double> timeout) {
    using namespace std::chrono;
    // Not a number counts as the shortest limit; a huge one is cut where nanoseconds still hold it.
    const double seconds = std::isnan(timeout.count()) ? 0.0 : std::clamp(timeout.count(), 1e-6, 1e9);
    // The upper bound of 1e9 seconds is 1e18 nanoseconds, below the 64-bit limit of about 9.2e18;
    // zero and negative values become one microsecond.
    return duration_cast<nanoseconds>(duration<double>(seconds));
}

ModelRegistry::ModelRegistry(std::chrono::duration<double> timeout, std::shared_ptr<Scheduler> scheduler)
    : timeout_(timeout), scheduler_(scheduler ? std::move(scheduler) : Scheduler::system()) {}

void ModelRegistry::registerModel(const ModelDescriptor& descriptor) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = descriptors_.insert_or_assign(descriptor.id, descriptor);
    if (inserted) order_.push_back(descriptor.id);
}

void ModelRegistry::registerModels(const std::vector<ModelDescriptor>& descriptors) {
    for (const auto& descriptor : descriptors) registerModel(descriptor);
}

// Clears and refills under one lock, so that no reader sees a half-filled list. It can't call
// registerModel, which would lock the same non-recursive mutex again.
void ModelRegistry::replaceCatalog(const std::vector<ModelDescriptor>& descriptors) {
    std::lock_guard lock(mutex_);
    descriptors_.clear();
    order_.clear();
    for (const auto& descriptor : descriptors) {
        auto [it, inserted] = descriptors_.insert_or_assign(descriptor.id, descriptor);
        // Ids A, B, A give the order A, B, with A holding its last descriptor.
        if (inserted) order_.push_back(descriptor.id);
    }
}

void ModelRegistry::setProbe(ModelProbe probe, BackendCategory category) {
    std::lock_guard lock(mutex_);
    probes_.insert_or_assign(category, std::move(probe));
}

std::vector<ModelDescriptor> ModelRegistry::all() const {
    std::lock_guard lock(mutex_);
    std::vector<ModelDescriptor> out;
    out.reserve(order_.size());
    for (const auto& id : order_)
        if (auto it = descriptors_.find(id); it != descriptors_.end()) out.push_back(it->second);
    return out;
}

std::vector<ModelDescriptor> ModelRegistry::descriptors(ModelModality modality) const {
    auto out = all();
    std::erase_if(out, [&](const ModelDescriptor& d) { return d.modality != modality; });
    return out;
}

std::optional<ModelInfo> ModelRegistry::cached(std::string_view id) const {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(id); it != cache_.end()) return it->second;
    return std::nullopt;
}

std::optional<ModelInfo> ModelRegistry::probe(std::string_view id, std::stop_token stop) {
    ModelDescriptor descriptor;
    ModelProbe categoryProbe;
    {
        std::lock_guard lock(mutex_);
        auto it = descriptors_.find(id);
        if (it == descriptors_.end()) return std::nullopt;
        descriptor = it->second;
        if (auto p = probes_.find(descriptor.category); p != probes_.end()) categoryProbe = p->second;
    }

    ModelInfo result{descriptor, ModelStatus::unknown(), 0};
    if (categoryProbe) {
        // A time-out, a throwing probe and a stop request all yield this same value, so stop has
        // to be asked separately below.
        const ModelInfo fallback{descriptor, ModelStatus::failed("probe timeout"), 0};
        result = withTimeout<ModelInfo>(
            timeout_, fallback,
            [categoryProbe, descriptor](std::stop_token token) { return categoryProbe(descriptor, std::move(token)); },
            *scheduler_, stop);
        // Returning before the cache is written keeps a cancelled probe from replacing the last
        // real status with a failure.
        if (stop.stop_requested()) return result;
    }

    std::lock_guard lock(mutex_);
    cache_.insert_or_assign(descriptor.id, result);
    return result;
}

std::vector<ModelInfo> ModelRegistry::probeAll(std::stop_token stop) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mutex_);
        ids = order_;
    }
    std::vector<ModelInfo> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        if (stop.stop_requested()) break;
        auto info = probe(id, stop);
        if (stop.stop_requested()) break;  // a probe cut short is no observation
        if (info) out.push_back(std::move(*info));
    }
    return out;
}

}  // namespace quorlane
