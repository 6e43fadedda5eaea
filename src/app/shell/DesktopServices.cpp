/*
 * Hands files and folders to the desktop's own programs and explains permissions in message boxes.
 * A reveal goes down a ladder: FileManager1 on the session bus, then xdg-open on the folder, then
 * a box that shows the path. The bus call and the xdg-open process are asynchronous, so the
 * methods return before the outcome is known and a failure reaches the user as a box, not as a
 * return value. context_ owns the pending calls and processes and is the receiver of their
 * signals, so no callback runs once it is destroyed.
 */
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

#include "app/core/ChildProcess.hpp"
#include "app/core/LoginItem.hpp"
#include "app/core/ModalDialog.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {

// Says where the file is when nothing on this desktop can show it.
void showWhereTheFileIs(const std::filesystem::path& file, const std::shared_ptr<WindowDestructionWatching>& watcher) {
    Log::app().info("no application shows {}; told where it is", file.string());
    auto* box = new QMessageBox(
        QMessageBox::Information, QString::fromStdString(AppIdentity::displayName()),
        QStringLiteral("No application on this desktop can show this file:\n\n%1\n\nOpen it in a text editor.")
            .arg(QString::fromStdString(file.string())),
        QMessageBox::Ok);
    // Lets the person select the path in the message and copy it.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks nothing: it belongs to no window.
    ModalDialog::open(box, watcher);
    box->raise();
    box->activateWindow();
}

// Opens the folder with xdg-open; when it cannot (no opener, or it answers a failure), says where
// `file` (or the folder) is instead.
void openWithDefaultViewer(const std::filesystem::path& folder, const std::filesystem::path& file, QObject* context,
                           const std::shared_ptr<WindowDestructionWatching>& watcher) {
    auto* process = new QProcess(context);
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({QString::fromStdString(folder.string())});
    process->setProcessEnvironment(ChildProcess::environment());
    // Output that nobody reads would otherwise pile up in the QProcess buffers until the process
    // object goes.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A crash or any exit code but 0 counts as "nothing could show it": exit code 3, for example,
    // brings up the box.
    QObject::connect(process, &QProcess::finished, context, [process, file, watcher](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) showWhereTheFileIs(file, watcher);
        process->deleteLater();
    });
    // Only a failed start is handled here, because QProcess emits no finished() after it. A crash
    // emits both signals, so acting on it here as well would show the box twice.
    QObject::connect(process, &QProcess::errorOccurred, context, [process, file, watcher](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        Log::app().error("cannot show {}: xdg-open did not start", file.string());
        showWhereTheFileIs(file, watcher);
        process->deleteLater();
    });
    // Started after both connections are made, so a failure reported during the start is not
    // missed.
    process->start();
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
    // Each Permission must return from a case above: reaching this line is undefined behaviour, so
    // a new enumerator needs its own text.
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
    // With no session bus there is nobody to ask, so the first step is skipped.
    if (!bus.isConnected()) {
        openWithDefaultViewer(folder, file, context_.get(), watcher_);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
         << QString();
    // Waits at most 3000 ms for the answer without holding up the main thread. A timeout arrives
    // as an error, as a missing service does, and leads to xdg-open.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [this, folder, file](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) openWithDefaultViewer(folder, file, context_.get(), watcher_);
                         finished->deleteLater();
                     });
}

// The folder is passed twice: once to be opened, once as the path the box names when that fails.
void DesktopServices::openFolder(const std::filesystem::path& folder) {
    openWithDefaultViewer(folder, folder, context_.get(), watcher_);
}

}  // namespace quorlane
