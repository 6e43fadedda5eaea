#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/ConfigurationStoring.hpp"

namespace quorlane {

// Keeps the configuration in config.json: pretty-printed JSON with sorted keys, mode 0600, in a
// 0700 folder, replaced atomically on every save.
//
// A file that exists but cannot be used is never lost: when it cannot be decoded, or any value
// in it at any depth gave way to its default, a copy is kept as "config.json.corrupt-<UTC time>"
// (0600, once per distinct content) and the paths of those values are logged; a file that cannot
// even be read is moved to that name before a save would replace it. Invalid UTF-8 in a string
// and numbers beyond a double cost only their own value. A symlinked config.json is read and
// written through the link; the folder is tightened to 0700 when it is found wider. Anything
// that is not a regular file (a named pipe, a device, a folder, at config.json or behind its
// link) is never read blocking, renamed, replaced or written through: saves fail until it goes.
//
// The store remembers the bytes it last read or wrote, so a save never writes over a change
// made outside the program that it has not read: that change is taken in first, with the saved
// value's own changes on top (save answers the result).
//
// Calls may come from any thread.
class FileConfigurationStore final : public ConfigurationStoring {
public:
    // Reads an environment variable; none when unset.
    using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

    // Without a path the store uses defaultFileURL().
    explicit FileConfigurationStore(std::optional<std::filesystem::path> fileURL = std::nullopt);

    // $XDG_CONFIG_HOME/quorlane/config.json, or ~/.config/quorlane/config.json when that is
    // unset, empty or relative.
    static std::filesystem::path defaultFileURL();
    static std::filesystem::path defaultFileURL(const EnvironmentLookup& environment);

    const std::filesystem::path& fileURL() const { return fileURL_; }

    Configuration load() override;
    // Why the last load could not use the whole file (with its path and what to do); none when
    // it could, or when there was no file.
    std::optional<std::string> loadProblem() const;
    // Removes temporary files that saves of an earlier run left behind (killed mid-save). Call it
    // only where no other process saves this file (under the single-instance lock).
    void sweepStaleTemporaries() const;
    // The validated configuration when the file reads and every value of it decodes; none
    // otherwise. Keeps no copy and logs nothing: for noticing edits of the file while it runs.
    std::optional<Configuration> loadIfComplete() const;
    // A hand edit of the file as the running program takes it in: the validated configuration
    // when the file reads and parses, with every value that did not decode at its default and
    // named in `fellBack` ("snap.gap"); none when it cannot be read or parsed (a half-written
    // save). Keeps no copy and logs nothing; the next save keeps the copy.
    struct Edit {
        Configuration configuration;
        std::vector<std::string> fellBack;
    };
    std::optional<Edit> loadEdit() const;
    // loadEdit for a change made outside the program: none when the file holds what this store
    // last read or wrote (its own save, or an edit already taken in); the edit counts as read.
    std::optional<Edit> readOutsideChange();
    [[nodiscard]] std::expected<Configuration, ConfigurationStoreError> save(const Configuration& configuration) override;
    void reset() override;

    // Replaces the final write of a save, for tests of failures no file system gives on demand
    // (a full disk).
    using Writer = std::function<std::expected<void, ConfigurationStoreError>(const std::filesystem::path& path,
                                                                             std::string_view bytes)>;
    void setWriterForTesting(Writer writer);

private:
    // What the file held when this store last read or wrote it; none for no file.
    struct Known {
        std::optional<std::string> bytes;
        Configuration configuration;
    };

    std::filesystem::path fileURL_;
    mutable std::mutex mutex_;
    std::optional<Known> known_;
    std::optional<std::string> loadProblem_;
    Writer writer_;
};

}  // namespace quorlane
