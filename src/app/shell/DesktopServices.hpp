#pragma once

#include <QObject>

#include <filesystem>
#include <memory>
#include <string>

#include "app/coordinator/DesktopIntegration.hpp"

namespace quorlane {

class WindowDestructionWatching;

// The desktop around the application: the autostart entry, the file manager and where
// permissions come from on this desktop. Main thread.
class DesktopServices final : public DesktopIntegration {
public:
    // `watcher`: tells when another program destroys a note it shows (none watches nothing).
    explicit DesktopServices(std::shared_ptr<WindowDestructionWatching> watcher = nullptr);
    ~DesktopServices() override;

    bool startsAtLogin() override;
    // There is no privacy pane on this desktop: a short note says what the permission rests on.
    void openPermissionSettings(Permission permission) override;
    // The file manager's FileManager1 service selects the file; without one, the folder opens in
    // the desktop's default viewer (xdg-open, started with an argument list, never a shell); when
    // that fails too, a note shows the file's path.
    void revealFile(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;

    // What the note for a permission says.
    static std::string permissionHelp(Permission permission);

private:
    std::unique_ptr<QObject> context_;
    std::shared_ptr<WindowDestructionWatching> watcher_;
};

}  // namespace quorlane
