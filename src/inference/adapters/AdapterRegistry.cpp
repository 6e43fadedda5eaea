/*
 * Keeps a map from identifier to factory beside a list of identifiers in order of first
 * registration, both changed under one mutex. Lookups copy the factories they need while holding
 * the lock and call them after releasing it.
 */
#include "inference/adapters/AdapterRegistry.hpp"

namespace quorlane {

void AdapterRegistry::registerAdapter(Factory factory, const std::string& id) {
    std::lock_guard lock(mutex_);
    auto [slot, inserted] = makers_.try_emplace(id);
    // Appending new identifiers alone keeps the list free of duplicates and equal to the map's
    // keys, which firstAdapter relies on when it calls at().
    if (inserted) order_.push_back(id);
    slot->second = std::move(factory);
}

std::shared_ptr<const ModelAdapter> AdapterRegistry::adapter(const std::string& id) const {
    Factory factory;
    {
        std::lock_guard lock(mutex_);
        const auto found = makers_.find(id);
        if (found == makers_.end()) return nullptr;
        factory = found->second;
    }
    // Calling an empty std::function throws, so an empty factory yields null.
    return factory ? factory() : nullptr;
}

std::shared_ptr<const ModelAdapter> AdapterRegistry::firstAdapter(CapabilitySet required) const {
    std::vector<Factory> factories;
    {
        std::lock_guard lock(mutex_);
        factories.reserve(order_.size());
        for (const auto& id : order_) factories.push_back(makers_.at(id));
    }
    for (const auto& factory : factories) {
        if (!factory) continue;
        auto candidate = factory();
        if (candidate && candidate->spec().capabilities.contains(required)) return candidate;
    }
    return nullptr;
}

std::vector<std::string> AdapterRegistry::identifiers() const {
    std::lock_guard lock(mutex_);
    return order_;
}

}  // namespace quorlane
