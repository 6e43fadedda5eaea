#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/AtomicFile.hpp"
#include "base/JsonFwd.hpp"
#include "base/PreferencesStore.hpp"

namespace quorlane {

// Preferences in a small JSON object file ("preferences.json" beside config.json). The file is read
// once when the store is made and rewritten atomically (mode 0600) after every change.
class FilePreferencesStore final : public PreferencesStore {
public:
    static constexpr std::string_view fileName = "preferences.json";

    // A missing file is an empty store; an unreadable one is logged and read as empty.
    explicit FilePreferencesStore(std::filesystem::path file);
    ~FilePreferencesStore() override;
    FilePreferencesStore(const FilePreferencesStore&) = delete;
    FilePreferencesStore& operator=(const FilePreferencesStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::optional<PreferenceValue> value(std::string_view key) const override;
    void setValue(std::string_view key, PreferenceValue value) override;
    void removeValue(std::string_view key) override;

    // Why the latest write failed; none after a successful one. Failures are also logged.
    std::optional<AtomicFileError> lastWriteError() const;

private:
    void writeLocked();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::unique_ptr<nlohmann::json> document_;
    std::optional<AtomicFileError> lastWriteError_;
};

}  // namespace quorlane
