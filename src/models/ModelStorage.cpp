#include "models/ModelStorage.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include "models/ModelDiskLocator.hpp"

namespace quorlane::ModelStorage {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

fs::path homeFolder(const EnvironmentLookup& environment) {
    if (auto home = environment("HOME"); home && !home->empty()) return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

fs::path directory() { return directory(processEnvironment); }

fs::path directory(const EnvironmentLookup& environment) {
    fs::path dataHome;
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) dataHome = *xdg;
    else dataHome = homeFolder(environment) / ".local" / "share";
    return dataHome / "quorlane" / "models";
}

void bootstrapCacheEnvironment() {
    const fs::path folder = directory();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    ::setenv("HF_HOME", folder.c_str(), 1);
}

std::int64_t directorySizeBytes() {
    return ModelDiskLocator::scanTree(directory(), {}, std::numeric_limits<std::int64_t>::max()).bytes;
}

std::string humanSize(std::int64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace quorlane::ModelStorage
