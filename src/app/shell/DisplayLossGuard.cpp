#include "app/shell/DisplayLossGuard.hpp"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/Log.hpp"

namespace quorlane::DisplayLossGuard {

namespace {

std::atomic<bool> eventLoopRunning{false};
std::atomic<bool> displayConnectionBroke{false};
QtMessageHandler toolkitMessageHandler = nullptr;

void endWithoutStaticDestructors() {
    if (!eventLoopRunning.exchange(false)) return;
    if (displayConnectionBroke) Log::app().error("lost the connection to the X server; quitting");
    else Log::app().error("a library ended the process while the application was running; quitting");
    Log::app().flush();
    std::_Exit(1);
}

// Qt says "The X11 connection broke ..." right before it calls exit(1); the process ends here
// instead. This is the one _Exit left: it runs inside Xlib's I/O-error path, which must not get
// control back (the connection is dead and locked by this thread), and the features cannot be
// stopped from here, so nothing would make static destructors safe. Waiting for the exit handler is not enough: handlers registered after it (objects first
// made once the loop ran, Qt's D-Bus connections) would run first, with our threads still going.
void noteToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) {
        displayConnectionBroke = true;
        endWithoutStaticDestructors();
        return;
    }
    if (toolkitMessageHandler) toolkitMessageHandler(type, context, message);
}

}  // namespace

void arm() {
    static std::once_flag once;
    std::call_once(once, [] {
        toolkitMessageHandler = qInstallMessageHandler(noteToolkitMessage);
        std::atexit(endWithoutStaticDestructors);
    });
    eventLoopRunning = true;
}

void disarm() { eventLoopRunning = false; }

}  // namespace quorlane::DisplayLossGuard
