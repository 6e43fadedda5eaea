/*
 * Locates the models folder, points HF_HOME at it and words sizes for display. The path is worked
 * out from the environment on each call, so the other functions here keep no state between them.
 */
#include "models/ModelStorage.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/FolderOwner.hpp"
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

FolderLook folderLook() { return FolderLook("models folder", folderLookLimit); }

bool bootstrapCacheEnvironment() {
    // HF_HOME is set before the disk is touched, so it holds even when the wait below runs out.
    const fs::path folder = directory();
    ::setenv("HF_HOME", folder.c_str(), 1);
    const FolderLook look("models folder", createLimit);
    // The work may outlive this call, so it captures its own copy of `folder`. It answers true
    // even if creation failed: the result tells only whether the disk answered in time.
    return look
        .run([folder](std::stop_token) {
            [[maybe_unused]] const auto ignored = FolderOwner::createFolders(folder);
            return true;
        })
        .has_value();
}

void pointCacheEnvironment() { ::setenv("HF_HOME", directory().c_str(), 1); }

std::int64_t directorySizeBytes() {
    return ModelDiskLocator::scanTree(directory(), {}, std::numeric_limits<std::int64_t>::max()).bytes;
}

std::string humanSize(std::int64_t bytes) {
    if (bytes < 1000) return fmt::format("{} B", bytes);
    static constexpr std::array<const char*, 4> units{"kB", "MB", "GB", "TB"};
    // Whole units from 100 on, one decimal below: "714 MB", "52.4 MB", "1.5 GB".
    const auto shown = [](double value) { return value >= 99.95 ? std::round(value) : std::round(value * 10) / 10; };
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // The rounded value decides the unit: 999,950 bytes are 999.95 kB, which rounds to 1000, so
    // one more division gives "1.0 MB" instead of "1000 kB". Beyond TB there is no unit, so the
    // number just grows.
    while (shown(value) >= 1000.0 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    const double rounded = shown(value);
    return rounded >= 100 ? fmt::format("{:.0f} {}", rounded, units[unit]) : fmt::format("{:.1f} {}", rounded, units[unit]);
}

}  // namespace quorlane::ModelStorage
