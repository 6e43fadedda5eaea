/*
 * Works out the user's base folders from two lookups passed in by the caller, one for environment
 * variables and one for the account's home. The three XDG folders share underHome, which prefers
 * the variable and falls back to home(); programStateFolder builds on stateHome. Paths are only
 * put together here, not created or checked on disk.
 */
#include "base/XdgDirectories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorlane::XdgDirectories {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> underHome(const char* variable, const fs::path& fallback, const EnvironmentLookup& environment,
                                  const AccountHomeLookup& accountHome) {
    // An empty value is not absolute either, so it falls through like a relative one: with
    // XDG_DATA_HOME=data and HOME=/home/u the answer is /home/u/.local/share.
    if (auto value = environment(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
    if (auto folder = home(environment, accountHome)) return *folder / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
    // Copied into a string, because a later change of the environment may invalidate getenv's
    // pointer.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> passwordDatabaseHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` null means that the user has no entry. pw_dir points into
    // `buffer`, so the path is copied out before that goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> home(const EnvironmentLookup& environment, const AccountHomeLookup& accountHome) {
    if (auto value = environment("HOME"); value && !value->empty()) return fs::path(*value);
    return accountHome();
}

std::optional<fs::path> configHome(const EnvironmentLookup& environment, const AccountHomeLookup& accountHome) {
    return underHome("XDG_CONFIG_HOME", ".config", environment, accountHome);
}

std::optional<fs::path> dataHome(const EnvironmentLookup& environment, const AccountHomeLookup& accountHome) {
    return underHome("XDG_DATA_HOME", fs::path(".local") / "share", environment, accountHome);
}

std::optional<fs::path> stateHome(const EnvironmentLookup& environment, const AccountHomeLookup& accountHome) {
    return underHome("XDG_STATE_HOME", fs::path(".local") / "state", environment, accountHome);
}

std::optional<fs::path> programStateFolder(const EnvironmentLookup& environment, const AccountHomeLookup& accountHome) {
    if (auto folder = stateHome(environment, accountHome)) return *folder / "quorlane";
    return std::nullopt;
}

}  // namespace quorlane::XdgDirectories
