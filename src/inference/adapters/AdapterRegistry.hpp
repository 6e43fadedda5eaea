#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inference/CapabilitySet.hpp"
#include "inference/ModelAdapter.hpp"

namespace quorlane {

// Maps adapter identifiers to factories of adapters, and finds the first adapter registered that
// offers a set of capabilities. Usable from any thread; factories run outside the lock, so a
// factory may use the registry itself.
class AdapterRegistry {
public:
    using Factory = std::function<std::shared_ptr<const ModelAdapter>()>;

    // Installs or replaces the identifier's factory; a replaced one keeps its place in the order.
    void registerAdapter(Factory factory, const std::string& id);
    // A fresh adapter from the identifier's factory; null when none is registered.
    std::shared_ptr<const ModelAdapter> adapter(const std::string& id) const;
    // The first adapter, in registration order, whose capabilities hold all of `required`
    // (an empty set is held by every adapter); null when none does. May build one adapter per
    // factory tried.
    std::shared_ptr<const ModelAdapter> firstAdapter(CapabilitySet required) const;

    // The identifiers in the order of their first registration.
    std::vector<std::string> identifiers() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Factory> makers_;  // guarded by mutex_
    std::vector<std::string> order_;         // guarded by mutex_
};

}  // namespace quorlane
