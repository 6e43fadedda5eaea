/*
 * Keeps preferences in a map, with one mutex held for the whole of each call. Values are handed
 * out as copies, so a caller never holds a reference into the map.
 */
#include "support/InMemoryPreferencesStore.hpp"

#include <utility>

namespace quorlane {

std::optional<PreferenceValue> InMemoryPreferencesStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void InMemoryPreferencesStore::setValue(std::string_view key, PreferenceValue value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryPreferencesStore::removeValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key does nothing.
    if (const auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

std::size_t InMemoryPreferencesStore::count() const {
    std::lock_guard lock(mutex_);
    return values_.size();
}

}  // namespace quorlane
