/*
 * Shows a warning box without blocking in it and waits in a local event loop, which ends when the
 * box is finished, the time limit passes or settled() answers true.
 */
#include "app/core/QuitNotice.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace quorlane::QuitNotice {

void show(const std::string& title, const std::string& body, const char* objectName,
          const std::function<bool()>& settled) {
    // The cast also turns away a plain QCoreApplication or QGuiApplication, under which no widget
    // can be made.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (settled && settled()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(body),
                                QMessageBox::Ok);
    box->setObjectName(QString::fromUtf8(objectName));
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QEventLoop wait;
    QObject::connect(box, &QMessageBox::finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(longest, &wait, &QEventLoop::quit);
    QTimer looking;
    if (settled) {
        // Capturing by reference holds because wait.exec() keeps this frame alive and looking is
        // destroyed before wait.
        QObject::connect(&looking, &QTimer::timeout, &wait, [&wait, &settled] {
            if (settled()) wait.quit();
        });
        looking.start(100);
    }
    box->show();
    box->raise();
    wait.exec();
    delete box;
}

}  // namespace quorlane::QuitNotice
