#include "app/insertion/TextInsertion.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>

#include "agent/AgentAction.hpp"
#include "app/core/QtMainThread.hpp"
#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "dictation/PasteboardInjector.hpp"
#include "platform/accessibility/AtspiSelectionReplacer.hpp"
#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "platform/insertion/X11PasteKeystroke.hpp"
#include "platform/insertion/X11Pasteboard.hpp"
#include "platform/x11/X11ActionExecutor.hpp"

namespace quorlane::TextInsertion {

namespace {

std::shared_ptr<X11PasteKeystroke> sharedKeystroke() {
    static const auto keystroke = std::make_shared<X11PasteKeystroke>(ApplicationIdentityResolver::shared(), Clock::system());
    return keystroke;
}

}  // namespace

std::shared_ptr<InsertionWitnessing> witness() { return sharedKeystroke(); }

namespace {

std::atomic<bool> coordinatorMade{false};

}  // namespace

std::shared_ptr<ClipboardInsertionCoordinator> sharedCoordinator() {
    static const auto coordinator = [] {
        auto made = std::make_shared<ClipboardInsertionCoordinator>(
            std::make_shared<X11Pasteboard>([keystroke = sharedKeystroke()] { return keystroke->activeWindowPastesPrimary(); }),
            [keystroke = sharedKeystroke()] { return keystroke->post(); },
            [](double seconds, std::function<void()> action) {
                const auto milliseconds = static_cast<int>(std::lround(seconds * 1000));
                QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(action));
            });
        // Typing needs no clipboard: it delivers a take whose clipboard could not be read. One
        // executor for every take: key codes lent to a take's characters stay bound until its
        // target has handled them, and a later take frees them.
        made->setTypeText([executor = std::make_shared<X11ActionExecutor>()](const std::string& text) {
            const auto typed = executor->execute(AgentAction::typeText(text, false));
            if (typed.success) Log::category("stt.inject").info("the dictation was typed");
            else Log::category("stt.inject").error("the dictation could not be typed: {}", typed.note);
            return typed.success;
        });
        coordinatorMade = true;
        return made;
    }();
    return coordinator;
}

void finishAtQuit() {
    if (coordinatorMade) sharedCoordinator()->finishAtQuit(quitBound);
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
