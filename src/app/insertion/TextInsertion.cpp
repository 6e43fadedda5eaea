#include "app/insertion/TextInsertion.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>

#include "app/insertion/QtPasteboard.hpp"
#include "app/core/QtMainThread.hpp"
#include "base/Clock.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "dictation/PasteboardInjector.hpp"
#include "platform/accessibility/AtspiSelectionReplacer.hpp"
#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "platform/insertion/X11PasteKeystroke.hpp"

namespace quorlane::TextInsertion {

namespace {

std::shared_ptr<X11PasteKeystroke> sharedKeystroke() {
    static const auto keystroke = std::make_shared<X11PasteKeystroke>(ApplicationIdentityResolver::shared(), Clock::system());
    return keystroke;
}

}  // namespace

std::shared_ptr<InsertionWitnessing> witness() { return sharedKeystroke(); }

std::shared_ptr<ClipboardInsertionCoordinator> sharedCoordinator() {
    static const auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
        std::make_shared<QtPasteboard>([keystroke = sharedKeystroke()] { return keystroke->activeWindowPastesPrimary(); }),
        [keystroke = sharedKeystroke()] { return keystroke->post(); },
        [](double seconds, std::function<void()> action) {
            const auto milliseconds = static_cast<int>(std::lround(seconds * 1000));
            QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(action));
        });
    return coordinator;
}

std::shared_ptr<TextInserting> makeInserter(InjectStrategy strategy) {
    return std::make_shared<PasteboardInjector>(
        strategy, sharedCoordinator(), QtMainThread::shared(),
        [keystroke = sharedKeystroke()](const std::string& text, std::stop_token stop) {
            if (stop.stop_requested()) return false;
            return AtspiSelectionReplacer().replaceSelection(text, keystroke->activeProcessID());
        });
}

}  // namespace quorlane::TextInsertion
