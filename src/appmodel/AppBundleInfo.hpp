#pragma once

#include <optional>
#include <string>

namespace quorlane {

// What the build says about the application (compiled in by CMake). A value the build did not
// give is absent.
struct AppBundleInfo {
    std::optional<std::string> shortVersion;  // the release version, "0.1.0"
    std::optional<std::string> name;          // the display name, with an edition marker if any
    std::optional<std::string> buildVersion;  // the build number, when the build gave one
    std::optional<std::string> copyright;

    static const AppBundleInfo& main();
};

}  // namespace quorlane
