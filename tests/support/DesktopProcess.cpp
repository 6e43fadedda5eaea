/*
 * Finds a process by walking the numeric folders of /proc and matching first its comm, then one
 * exact entry of its environ. The first match wins, and a process that has ended or can't be read
 * simply matches nothing.
 */
#include "support/DesktopProcess.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorlane::test {

std::optional<pid_t> desktopProcess(std::string_view command) {
    const char* dir = std::getenv("QUORLANE_DESKTOP_DIR");
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    const std::string desktop = std::string("QUORLANE_DESKTOP_DIR=") + dir;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        // Only process folders are all digits: "1234" passes, "self" is skipped, so the later stol
        // gets a number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string seen;
        if (!std::getline(comm, seen) || seen != command) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        // Entries in environ end in a zero byte, not a newline.
        while (std::getline(environ, variable, '\0'))
            if (variable == desktop) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

}  // namespace quorlane::test
