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

// Qt says "The X11 connection broke ..." right before it exits; our own line replaces it.
void noteToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) {
        displayConnectionBroke = true;
        return;
    }
    if (toolkitMessageHandler) toolkitMessageHandler(type, context, message);
}

void endWithoutStaticDestructors() {
    if (!eventLoopRunning.exchange(false)) return;
    if (displayConnectionBroke) Log::app().error("lost the connection to the X server; quitting");
    else Log::app().error("a library ended the process while the application was running; quitting");
    Log::app().flush();
    std::_Exit(1);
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
