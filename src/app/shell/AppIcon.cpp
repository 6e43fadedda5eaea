/*
 * Collects the PNG files present for eight fixed sizes into one icon, using the theme only if none
 * was added.
 */
#include "app/shell/AppIcon.hpp"

#include <QString>

namespace quorlane {

QIcon AppIcon::load(const std::filesystem::path& hicolorFolder) {
    QIcon icon;
    std::error_code ec;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const auto file = hicolorFolder / (std::to_string(side) + "x" + std::to_string(side)) / "apps" / "quorlane.png";
        // With the error code passed, an unreadable folder counts as missing instead of throwing.
        if (std::filesystem::is_regular_file(file, ec)) icon.addFile(QString::fromStdString(file.string()), QSize(side, side));
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("quorlane"));
    return icon;
}

}  // namespace quorlane
