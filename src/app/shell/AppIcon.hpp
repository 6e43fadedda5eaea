#pragma once

#include <QIcon>

#include <filesystem>

namespace quorlane {

// The application's own icon for its windows and alerts, from the program's hicolor folder
// (every PNG size it ships); the icon theme's "quorlane" when the folder is missing.
namespace AppIcon {

QIcon load(const std::filesystem::path& hicolorFolder);

}  // namespace AppIcon

}  // namespace quorlane
