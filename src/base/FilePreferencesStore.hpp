#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/AtomicFile.hpp"
#include "base/JsonFwd.hpp"
#include "base/PreferencesStore.hpp"

namespace quorlane {

// Preferences in a small JSON object file ("preferences.json" beside config.json). The file is read
// once when the store is made; every change is then made in the file as it is at that moment (an
// entry at a time, the rest kept as it stands), written as the person's own file (links followed,
// mode and owner kept, see UserFile). A file that does not read as a JSON object, or anything that
// is not a regular file, is never written over: the change holds for this run and is logged.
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
    // Makes the change of `key` (set to the document's value, or removed) in the file.
    void writeLocked(const std::string& key);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::unique_ptr<nlohmann::json> document_;
    std::optional<AtomicFileError> lastWriteError_;
    // What a failed in-place write that could not be undone was writing over, and writing.
    std::optional<std::pair<std::string, std::string>> torn_;
};

}  // namespace quorlane
