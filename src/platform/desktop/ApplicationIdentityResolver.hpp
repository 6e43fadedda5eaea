#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Who a window belongs to, as the rest of the program names applications: the desktop-entry id
// (the documented "bundle identifier") and the name people see.
struct ApplicationIdentity {
    std::string bundleID;
    std::string name;

    bool operator==(const ApplicationIdentity&) const = default;
};

// Tells the application of a window from its WM_CLASS by the installed desktop entries: the
// entry whose StartupWMClass names the class (or instance), else the entry whose id (or the last
// part of a reverse-DNS id) does, gives its id and Name. Without a matching entry the class name
// serves as both. Window lists, the frontmost application, per-application profiles and deny
// lists all ask this one resolver. Safe from any thread.
class ApplicationIdentityResolver {
public:
    // `applicationDirectories` in precedence order: an entry id found in an earlier folder hides
    // the same id in later ones.
    explicit ApplicationIdentityResolver(std::vector<std::filesystem::path> applicationDirectories);

    // $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS folder's applications.
    static std::vector<std::filesystem::path> defaultDirectories();
    // The process's resolver over the default folders.
    static std::shared_ptr<ApplicationIdentityResolver> shared();

    // None when both parts of the class are empty.
    std::optional<ApplicationIdentity> resolve(std::string_view instanceName, std::string_view className);

    // Reads the entries again when a folder changed since the last reading (first use reads).
    void refreshIfChanged();

private:
    struct Entry {
        std::string id;
        std::string name;
        std::string startupWMClass;
    };

    void scanLocked();
    std::map<std::filesystem::path, std::filesystem::file_time_type> folderStampsLocked() const;

    const std::vector<std::filesystem::path> directories_;
    std::mutex mutex_;
    bool scanned_ = false;
    std::vector<Entry> entries_;  // precedence order, one per id
    std::map<std::filesystem::path, std::filesystem::file_time_type> stamps_;
};

}  // namespace quorlane
