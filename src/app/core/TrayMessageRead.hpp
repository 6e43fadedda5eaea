#pragma once

#include <QString>
#include <QSystemTrayIcon>

namespace quorlane {

// A message on the tray icon that a screen reader says as it shows. Where no notification service
// takes it, Qt shows a balloon of its own: a tool-tip window with no name, whose showing Qt tells
// no reader, and a close button with no name. That balloon reads as a notification named by the
// title, told as it shows, its button named. GUI thread only.
void showTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int milliseconds);

}  // namespace quorlane
