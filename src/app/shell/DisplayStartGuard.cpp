#include "app/shell/DisplayStartGuard.hpp"

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// Qt's message handler is a plain function: the one it replaced is kept here while a guard lives.
std::atomic<QtMessageHandler> handlerBeforeStart{nullptr};

// What Qt says on its way to the fatal message; the sentence below says it once.
bool isStartFailureDetail(const QMessageLogContext& context, const QString& message) {
    const QLatin1StringView category(context.category != nullptr ? context.category : "");
    return (category == QLatin1StringView("qt.qpa.xcb") && message.startsWith(QStringLiteral("could not connect to display"))) ||
           (category == QLatin1StringView("qt.qpa.plugin") && message.contains(QStringLiteral("platform plugin")));
}

void noteStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt's own words for it name a missing plugin, which would mislead.
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "quorlane: the X display \"%s\" went away while the program started\n",
                     display != nullptr ? display : "");
        std::fflush(stderr);
        Log::app().flush();
        // Qt would abort after this; the features' threads have not started, but the loggers'
        // and pools' static destructors must not race whatever already runs.
        std::_Exit(1);
    }
    if (isStartFailureDetail(context, message)) return;
    if (const QtMessageHandler previous = handlerBeforeStart.load()) previous(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

DisplayStartGuard::DisplayStartGuard() {
    previous_ = qInstallMessageHandler(noteStartMessage);
    handlerBeforeStart = previous_;
}

DisplayStartGuard::~DisplayStartGuard() { qInstallMessageHandler(previous_); }

}  // namespace quorlane
