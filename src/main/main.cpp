#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstring>

#include "kit/support/Log.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quorlane %s\n", QUORLANE_VERSION);
            return 0;
        }
    }

    QApplication application(argc, argv);
    application.setApplicationName("Quorlane");
    application.setQuitOnLastWindowClosed(false);

    QSystemTrayIcon tray(QIcon::fromTheme("input-keyboard", QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)));
    QMenu menu;
    menu.addAction("Quit Quorlane", &application, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip("Quorlane");
    tray.show();
    quorlane::Log::app().info("started; tray available={}", QSystemTrayIcon::isSystemTrayAvailable());
    return application.exec();
}
