/*
 * Keeps one copy of the process's environment for the life of the process: the first capture()
 * fills it, and entries() hands out a copy made under the same mutex.
 */
#include "base/LaunchEnvironment.hpp"

#include <unistd.h>

#include <mutex>
#include <optional>

namespace quorlane::LaunchEnvironment {

namespace {

std::mutex& launchEnvironmentMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::vector<std::string>>& launchEnvironmentKept() {
    static std::optional<std::vector<std::string>> kept;
    return kept;
}

// The strings are copied, so a later setenv or unsetenv can't change a list already gathered.
std::vector<std::string> currentEnvironment() {
    std::vector<std::string> found;
    for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) found.emplace_back(*entry);
    return found;
}

}  // namespace

void capture() {
    const std::lock_guard lock(launchEnvironmentMutex());
    // The optional is tested, not the list, so even an empty environment counts as kept.
    if (!launchEnvironmentKept()) launchEnvironmentKept() = currentEnvironment();
}

std::vector<std::string> entries() {
    const std::lock_guard lock(launchEnvironmentMutex());
    return launchEnvironmentKept() ? *launchEnvironmentKept() : currentEnvironment();
}

}  // namespace quorlane::LaunchEnvironment
