#pragma once

#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QWidget;

namespace quorlane {

// Notices a screen reader says as they show, whichever way they are shown. A window that shows a
// notice reads as a notification while it does, named by the notice's title; Orca speaks a
// notification as it shows, and says nothing of a plain window that never takes the focus.

// Makes notice windows read so: once, on the GUI thread, after the QApplication and before any
// notice window is read.
void readNoticesAsNotifications();

// A message on the tray icon. Where no notification service takes it, Qt shows a balloon of its
// own: a tool-tip window with no name, whose showing Qt tells no reader, and a close button with
// no name. That balloon is named, told as it shows, its button named.
void showTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int milliseconds);

// A window that shows notices at times (its readers see a plain window otherwise); made so
// before anything reads it.
void markAsNoticeWindow(QWidget* window);
// `show` puts a notice titled `title` into `window` (a notice window) and shows it: it is told
// as showing one, whether it was on the screen already or not.
void showNotice(QWidget* window, const QString& title, const std::function<void()>& show);

}  // namespace quorlane
