#pragma once

#include <filesystem>

#include "appmodel/Permission.hpp"

namespace quorlane {

// The desktop services the coordinator asks for. Main thread.
class DesktopIntegration {
public:
    virtual ~DesktopIntegration() = default;
    // Whether the application starts at login (its autostart entry is present and enabled).
    virtual bool startsAtLogin() = 0;
    // Shows the user where a refused permission can be granted.
    virtual void openPermissionSettings(Permission permission) = 0;
    // Shows the file selected in the file manager.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    virtual void openFolder(const std::filesystem::path& folder) = 0;
};

}  // namespace quorlane
