#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorlane {

// The user's base folders of the XDG layout. A relative $XDG_CONFIG_HOME, $XDG_DATA_HOME or $XDG_STATE_HOME is
// invalid and ignored, as if unset; the default is then below the home folder: $HOME when set and
// not empty, else the account's home in the password database. With none of these the answer is
// none, never a path relative to the working folder.
namespace XdgDirectories {

// Reads an environment variable.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// The account's home folder when $HOME does not tell it.
using AccountHomeLookup = std::function<std::optional<std::filesystem::path>()>;

std::optional<std::string> processEnvironment(const char* name);
// The current user's entry in the password database.
std::optional<std::filesystem::path> passwordDatabaseHome();

std::optional<std::filesystem::path> home(const EnvironmentLookup& environment = processEnvironment,
                                          const AccountHomeLookup& accountHome = passwordDatabaseHome);
// $XDG_CONFIG_HOME, else <home>/.config.
std::optional<std::filesystem::path> configHome(const EnvironmentLookup& environment = processEnvironment,
                                                const AccountHomeLookup& accountHome = passwordDatabaseHome);
// $XDG_DATA_HOME, else <home>/.local/share.
std::optional<std::filesystem::path> dataHome(const EnvironmentLookup& environment = processEnvironment,
                                              const AccountHomeLookup& accountHome = passwordDatabaseHome);
// $XDG_STATE_HOME, else <home>/.local/state.
std::optional<std::filesystem::path> stateHome(const EnvironmentLookup& environment = processEnvironment,
                                               const AccountHomeLookup& accountHome = passwordDatabaseHome);
// The program's own state folder, <stateHome>/quorlane: what it keeps between runs that is not the
// person's to edit or to check into their dotfiles (a lock, a change not saved yet). Not created.
std::optional<std::filesystem::path> programStateFolder(const EnvironmentLookup& environment = processEnvironment,
                                                        const AccountHomeLookup& accountHome = passwordDatabaseHome);

}  // namespace XdgDirectories

}  // namespace quorlane
