#include "app/shell/DesktopServices.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMessageBox>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <utility>

#include "app/core/LoginItem.hpp"
#include "app/core/ModalDialog.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {

void openWithDefaultViewer(const std::filesystem::path& folder) {
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(folder.string())}))
        Log::app().error("cannot show {}: xdg-open did not start", folder.string());
}

}  // namespace

DesktopServices::DesktopServices(std::shared_ptr<WindowDestructionWatching> watcher)
    : context_(std::make_unique<QObject>()), watcher_(std::move(watcher)) {}

DesktopServices::~DesktopServices() = default;

bool DesktopServices::startsAtLogin() { return LoginItem::isEnabled(); }

std::string DesktopServices::permissionHelp(Permission permission) {
    switch (permission) {
        case Permission::accessibility:
            return "Quorlane moves windows and types through the X server (XInput2 and XTest) and reads other "
                   "applications through the accessibility bus (AT-SPI). Use an X11 session and turn on assistive "
                   "technologies in the desktop's accessibility settings.";
        case Permission::microphone:
            return "Quorlane records through PulseAudio or PipeWire. Check in the desktop's sound settings that a "
                   "microphone is connected, selected and not muted.";
        case Permission::screenRecording:
            return "Quorlane captures windows from the X server. Screen capture is not available in a Wayland "
                   "session: log in to an X11 session to use it.";
    }
    std::unreachable();
}

void DesktopServices::openPermissionSettings(Permission permission) {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(AppIdentity::displayName()),
                                QString::fromStdString(permissionHelp(permission)), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks nothing: it belongs to no window.
    ModalDialog::open(box, watcher_);
}

void DesktopServices::revealFile(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithDefaultViewer(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [folder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) openWithDefaultViewer(folder);
                         finished->deleteLater();
                     });
}

void DesktopServices::openFolder(const std::filesystem::path& folder) { openWithDefaultViewer(folder); }

}  // namespace quorlane
