#include "models/ModelStorage.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <limits>

#include "base/XdgDirectories.hpp"
#include "models/ModelDiskLocator.hpp"

namespace quorlane::ModelStorage {

namespace fs = std::filesystem;

fs::path directory() { return directory(XdgDirectories::processEnvironment); }

fs::path directory(const EnvironmentLookup& environment) {
    // Callers need some path; with no home folder at all it is relative to the working folder.
    const fs::path dataHome = XdgDirectories::dataHome(environment).value_or(fs::path(".local") / "share");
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
