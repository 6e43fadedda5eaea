#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/PreferencesStore.hpp"

namespace quorlane {

// Preferences kept in memory only: for tests and for runs that must not touch the user's files.
class InMemoryPreferencesStore final : public PreferencesStore {
public:
    std::optional<PreferenceValue> value(std::string_view key) const override;
    void setValue(std::string_view key, PreferenceValue value) override;
    void removeValue(std::string_view key) override;

    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, PreferenceValue, std::less<>> values_;
};

}  // namespace quorlane
