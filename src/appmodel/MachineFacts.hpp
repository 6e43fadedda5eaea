#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// What the support report says about the computer: operating system, kernel, architecture,
// memory and processors. Never the host name or anything else that identifies the machine.
struct MachineFacts {
    std::string osName = "Linux";          // os-release NAME
    std::optional<std::string> osVersion;  // os-release VERSION_ID
    std::string kernel;                    // uname: system name, release and version
    std::string architecture;              // uname machine ("x86_64", "aarch64")
    std::uint64_t physicalMemoryBytes = 0;
    unsigned logicalProcessors = 0;  // online now
    // The power-saving profile is on; unknown where the desktop does not say. Filled in by the
    // application layer, which can ask the system.
    std::optional<bool> lowPowerMode;
    // 0 nominal, 1 fair, 2 serious, 3 critical; unknown without thermal zones. Likewise.
    std::optional<int> thermalState;

    // The running machine; os-release from /etc, else /usr/lib.
    static MachineFacts current();

    // The assignments of an os-release file: KEY=value lines, values unquoted and unescaped as
    // the file format defines; comments, blank lines and malformed lines are skipped.
    static std::map<std::string, std::string, std::less<>> parseOSRelease(std::string_view text);

    // "Debian GNU/Linux 12"; the name alone without a version.
    std::string systemDescription() const;

    bool operator==(const MachineFacts&) const = default;
};

}  // namespace quorlane
