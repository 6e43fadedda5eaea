#include "app/insertion/TextInsertion.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "agent/AgentAction.hpp"
#include "app/core/QtMainThread.hpp"
#include "app/core/QuitNotice.hpp"
#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "base/SerialQueue.hpp"
#include "base/ThreadPool.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "dictation/DeliveryPolicy.hpp"
#include "dictation/PasteboardInjector.hpp"
#include "platform/accessibility/AtspiSelectionReplacer.hpp"
#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "platform/insertion/X11PasteKeystroke.hpp"
#include "platform/insertion/X11PersonKeyboard.hpp"
#include "platform/insertion/X11Pasteboard.hpp"
#include "platform/x11/X11ActionExecutor.hpp"

namespace quorlane::TextInsertion {

namespace {

// One owner of the person's keyboard for the paste keystroke and the typing alike.
std::shared_ptr<X11PersonKeyboard> sharedPersonKeyboard() {
    static const auto keyboard = std::make_shared<X11PersonKeyboard>();
    return keyboard;
}

std::shared_ptr<X11PasteKeystroke> sharedKeystroke() {
    static const auto keystroke = [] {
        auto made = std::make_shared<X11PasteKeystroke>(ApplicationIdentityResolver::shared(), Clock::system());
        made->setPersonKeyboard(sharedPersonKeyboard());
        return made;
    }();
    return keystroke;
}

}  // namespace

std::shared_ptr<InsertionWitnessing> witness() { return sharedKeystroke(); }

namespace {

std::atomic<bool> coordinatorMade{false};
// Counts the quits that have waited for the typing under way: a typing begun before one stops
// (and one queued never starts), so no key goes after the program has said what it left undone.
std::atomic<std::uint64_t> quitsDone{0};

// As long as a typed take waits for another client's hold on the keyboard to end (a menu), as
// the paste keystroke waits.
constexpr std::chrono::milliseconds typingKeyboardHoldWait{
    static_cast<long>(ClipboardInsertionCoordinator::blockedKeystrokeWait * 1000)};

// A take's keys wait for the person's keyboard: the policy decides each key's turn from what the
// keyboard's owner finds (the dictation key held, a key of theirs down, typed a moment ago).
class PersonKeyGate final : public X11ActionExecutor::KeyGate {
public:
    PersonKeyGate(std::shared_ptr<X11PersonKeyboard> keyboard, std::shared_ptr<X11PasteKeystroke> keystroke)
        : keyboard_(std::move(keyboard)), keystroke_(std::move(keystroke)) {}

    void pressing(unsigned keycode) override { keyboard_->pressing(keycode); }

    Turn turn(_XDisplay* display, std::chrono::milliseconds waited) override {
        const auto person = keyboard_->now(display);
        DeliveryFacts facts{true, waited >= personKeysWait, keystroke_->holdsBackKeystrokes()};
        facts.personKeyDown = person.keyDown;
        facts.personTypedLately = person.typedLately;
        switch (DeliveryPolicy::decide(DeliveryState::typing, DeliveryEvent::nextKey, facts)) {
        case DeliveryAct::type: return Turn::go;
        case DeliveryAct::wait: return Turn::wait;
        case DeliveryAct::keep:
        case DeliveryAct::sendKeystroke:
        case DeliveryAct::countLanded:
        case DeliveryAct::endTurn:
        case DeliveryAct::finish: return Turn::stop;
        }
        return Turn::stop;
    }

    // As long as the paste keystroke waits for a held key.
    static constexpr std::chrono::milliseconds personKeysWait{
        static_cast<long>(ClipboardInsertionCoordinator::blockedKeystrokeWait * 1000)};

private:
    const std::shared_ptr<X11PersonKeyboard> keyboard_;
    const std::shared_ptr<X11PasteKeystroke> keystroke_;
};

// What a typing stop for the keyboard's sake says, counting characters, never quoting them.
std::string typingStopSaid(const X11ActionExecutor::TypingStop& stop) {
    switch (stop.why) {
    case X11ActionExecutor::TypingStop::Why::personKeys:
        return fmt::format("the person held a key down or kept typing for {:.0f} s, so typing stopped after {} of {} "
                           "characters and the rest is kept",
                           ClipboardInsertionCoordinator::blockedKeystrokeWait, stop.typed, stop.of);
    case X11ActionExecutor::TypingStop::Why::keyboardHeld:
        if (stop.typed == 0)
            return fmt::format("another client held the keyboard (a menu) for {:.0f} s, so the take was not typed",
                               ClipboardInsertionCoordinator::blockedKeystrokeWait);
        return fmt::format("another client took the keyboard after {} of {} characters were typed, so typing stopped",
                           stop.typed, stop.of);
    case X11ActionExecutor::TypingStop::Why::focusMoved:
        if (stop.typed == stop.of)
            return fmt::format("the window lost the keyboard while the take's {} characters were typed, so where they "
                               "went is not known",
                               stop.of);
        return fmt::format("the window lost the keyboard after {} of {} characters were typed, so typing stopped",
                           stop.typed, stop.of);
    }
    return {};
}

}  // namespace

std::shared_ptr<ClipboardInsertionCoordinator> sharedCoordinator() {
    static const auto coordinator = [] {
        auto made = std::make_shared<ClipboardInsertionCoordinator>(
            std::make_shared<X11Pasteboard>([keystroke = sharedKeystroke()] { return keystroke->activeWindowPastesPrimary(); }),
            [keystroke = sharedKeystroke()](bool leadingSpace) { return keystroke->post(leadingSpace); },
            [](double seconds, std::function<void()> action) {
                const auto milliseconds = static_cast<int>(std::lround(seconds * 1000));
                QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(action));
            });
        // Typing needs no clipboard: it delivers a take whose clipboard could not be read. One
        // executor for every take: key codes lent to a take's characters stay bound until its
        // target has handled them, and a later take frees them.
        // Numbered, so the log's repeat collapsing never hides a typed take from someone counting them.
        // Its keys are the take's own, as the paste keystroke's are: they do not end the join.
        auto executor = std::make_shared<X11ActionExecutor>();
        executor->setKeyboardHoldWait(typingKeyboardHoldWait);
        executor->setKeyGate(std::make_shared<PersonKeyGate>(sharedPersonKeyboard(), sharedKeystroke()));
        executor->setTypingWitness([keystroke = sharedKeystroke()](std::optional<std::pair<KeyCode, Modifier>> press) {
            keystroke->witnessTyping(press);
        });
        // Typed away from the main thread, one take at a time: the executor waits for another
        // client's hold on the keyboard, for the window manager and for the target to handle lent
        // key codes, and the tray, the settings and the accessibility bus answer meanwhile.
        auto typist = std::make_shared<SerialQueue>("com.kezo.quorlane.typing");
        made->setTypeText([executor = std::move(executor), typist = std::move(typist),
                           count = std::make_shared<std::atomic<std::uint64_t>>(0)](
                              const std::string& text, ClipboardInsertionCoordinator::TypingDone done) {
            // A menu of ours is known here for certain, even before its grab has reached the X
            // server, where the executor's own wait for a grab would miss it and type into the
            // menu: the take is kept at once. A menu opened once the typing has begun is waited
            // for as another client's.
            if (QApplication::activePopupWidget() != nullptr) {
                done(TypingOutcome::keptBecause("a menu of Quorlane's held the keyboard, so the take was not typed"));
                return;
            }
            typist->post([executor, count, text, done = std::move(done), before = quitsDone.load()] {
                ThreadPool::BlockingRegion blocking;  // it may wait seconds for a grab to end
                const auto quit = [before] { return quitsDone.load() != before; };
                const auto typed = executor->execute(AgentAction::typeText(text, false), quit);
                if (!typed.success && quit()) {
                    Log::category("stt.inject").warn("the typing of a take stopped at quit: {}",
                                                     Log::withoutTypedCharacters(typed.note));
                    done(TypingOutcome::failedToType());
                    return;
                }
                if (typed.success) {
                    Log::category("stt.inject").info("the dictation was typed (typed take {})", ++*count);
                    done(TypingOutcome::typed());
                    return;
                }
                if (const auto stop = executor->lastTypingStop()) {
                    // The keys that went are in the window: only the rest is kept.
                    if (stop->why == X11ActionExecutor::TypingStop::Why::personKeys && stop->typed > 0)
                        done(TypingOutcome::restKeptBecause(typingStopSaid(*stop),
                                                            text.substr(std::min(stop->restAt, text.size()))));
                    else
                        done(TypingOutcome::keptBecause(typingStopSaid(*stop)));
                    return;
                }
                Log::category("stt.inject").error("the dictation could not be typed: {}", Log::withoutTypedCharacters(typed.note));
                done(TypingOutcome::failedToType());
            });
        });
        // The same keystroke the runtimes tell when the person holds the dictation key.
        made->setHoldBack([keystroke = sharedKeystroke()] { return keystroke->holdsBackKeystrokes(); });
        made->setPostSpace([keystroke = sharedKeystroke()] { return keystroke->postSpace(); });
        made->setFocusedTextObject([keystroke = sharedKeystroke()] { return keystroke->focusedTextObject(); });
        made->setTypingInsertsText([keystroke = sharedKeystroke()] { return keystroke->activeWindowTakesTypedText(); });
        made->setDialogOwner([keystroke = sharedKeystroke()](std::uint64_t window) { return keystroke->dialogOwner(window); });
        made->setTypesWideCharacters([keystroke = sharedKeystroke()] { return keystroke->activeWindowTypesWideCharacters(); });
        made->setPersonKeyboard([keystroke = sharedKeystroke()] {
            const auto person = keystroke->personKeyboard();
            return ClipboardInsertionCoordinator::PersonKeyboard{person.keyDown, person.typedLately};
        });
        coordinatorMade = true;
        return made;
    }();
    return coordinator;
}

namespace {

// Also said on the desktop: a desktop notification outlives the program, where a service runs.
void notifyDesktop(const QString& body) {
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QStringLiteral("Quorlane") << 0u << QString() << QStringLiteral("Clipboard") << body << QStringList()
           << QVariantMap() << -1;
    // Bounded: quitting is not held up by a desktop without a notification service.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(notify, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ErrorMessage)
        Log::category("stt.inject").info("the desktop could not be told about the clipboard at quit: {}",
                                         reply.errorMessage().toStdString());
}

// What the log says of the quit notice: it quotes the takes, so the log names it and counts them.
std::string quitNoticeLogged(const ClipboardInsertionCoordinator::AtQuit& atQuit, const KeptAtQuit& keptAtQuit) {
    const std::size_t kept = keptAtQuit.lost.size();
    const bool owedLost = atQuit.kept == KeptAtExit::lostDictation;
    const std::size_t lost =
        kept + atQuit.waiting.size() + (atQuit.owed.empty() ? 0 : atQuit.owed.size() - (owedLost ? 0 : 1));
    const bool clipboardLost = atQuit.kept == KeptAtExit::lost || atQuit.kept == KeptAtExit::lostDictation;
    const std::string typing =
        atQuit.typing.empty() ? std::string() : fmt::format(", {} still being typed", atQuit.typing.size());
    const std::size_t onDisk = keptAtQuit.untilLogout.size() + keptAtQuit.lasting.size();
    const std::string forNextLaunch =
        onDisk == 0 ? std::string() : fmt::format(", {} kept for the next launch", onDisk);
    return fmt::format("the quit notice ({} dictation(s) lost, {} not pasted{}{}; the person's clipboard {})", lost,
                       kept + atQuit.waiting.size(), forNextLaunch, typing,
                       clipboardLost                                   ? "is lost"
                       : atQuit.kept == KeptAtExit::keptDictation ? "holds a dictation instead"
                                                                       : "is not known to be lost");
}

// Said before the program is gone; meanwhile the clipboard is still served, so a late paste
// still gets what it is owed.
void sayOnScreen(const QString& body, const std::string& logged) {
    Log::category("stt.inject").warn("said at quit: {}", logged);
    notifyDesktop(body);
    QuitNotice::show("Quorlane", body.toStdString(), quitNoticeName);
}

QString quoted(const std::vector<std::string>& texts) {
    QStringList parts;
    for (const auto& text : texts) parts << QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(text).trimmed());
    return parts.join(QStringLiteral(", "));
}

// What quitting lost, as the person is told it; empty when nothing is known to be lost.
QString quitNotice(const ClipboardInsertionCoordinator::AtQuit& atQuit, const KeptAtQuit& kept) {
    QStringList said;
    if (!kept.lost.empty())
        said << QStringLiteral("Kept for Paste Previous Dictation and never pasted, and lost when Quorlane quits: %1.")
                    .arg(quoted(kept.lost));
    if (!kept.lasting.empty())
        said << QStringLiteral("Kept for Paste Previous Dictation and never pasted; Quorlane gives them back when it "
                               "starts again: %1.")
                    .arg(quoted(kept.lasting));
    if (!kept.untilLogout.empty())
        said << QStringLiteral("Kept for Paste Previous Dictation and never pasted, in a folder the system clears when "
                               "you log out; Quorlane gives them back if it starts again before then: %1.")
                    .arg(quoted(kept.untilLogout));
    const bool owedLost = atQuit.kept == KeptAtExit::lostDictation;
    if (owedLost && !atQuit.owed.empty())
        said << QStringLiteral("A dictation was still waiting to be pasted and no clipboard manager keeps it, so it is "
                               "lost when Quorlane quits: %1.")
                    .arg(quoted({atQuit.owed.front()}));
    if (atQuit.owed.size() > 1) {
        // Only one take's text can stay on the clipboard: the others are gone with the program.
        const std::vector<std::string> others(atQuit.owed.begin() + 1, atQuit.owed.end());
        said << QStringLiteral("Pasted but not yet taken by their windows when Quorlane quit, and lost: %1.")
                    .arg(quoted(others));
    }
    if (!atQuit.waiting.empty())
        said << QStringLiteral("Not pasted before Quorlane quit, and lost: %1.").arg(quoted(atQuit.waiting));
    if (!atQuit.typing.empty())
        said << QStringLiteral("Still being typed when Quorlane quit, so only part of it may have gone in: %1.")
                    .arg(quoted(atQuit.typing));
    switch (atQuit.kept) {
    case KeptAtExit::nothingHeld:
    case KeptAtExit::kept:
    case KeptAtExit::unconfirmed: break;  // nothing is known to be lost
    case KeptAtExit::keptDictation:
        said << QStringLiteral("The clipboard now holds the dictation that was waiting to be pasted, not what you had "
                               "copied before.");
        break;
    case KeptAtExit::lost:
    case KeptAtExit::lostDictation:
        said << QStringLiteral("No clipboard manager keeps what you had copied: the clipboard is empty once Quorlane "
                               "has quit.");
        break;
    }
    return said.join(QStringLiteral("\n\n"));
}

}  // namespace

void finishAtQuit(DictationAtQuit underWay, const KeptAtQuit& kept) {
    const bool takeLost = underWay == DictationAtQuit::lost;
    const QString lostTake = QStringLiteral("The dictation under way when Quorlane quit was lost: its words were not "
                                            "typed.");
    if (!coordinatorMade && kept.size() == 0) {
        if (takeLost) sayOnScreen(lostTake, "the quit notice (the dictation under way lost)");
        return;
    }
    ClipboardInsertionCoordinator::AtQuit atQuit;
    if (coordinatorMade) {
        atQuit = sharedCoordinator()->finishAtQuit(quitBound);
        quitsDone += 1;
    }
    QString said = quitNotice(atQuit, kept);
    if (takeLost) said = said.isEmpty() ? lostTake : lostTake + QStringLiteral("\n\n") + said;
    if (!said.isEmpty())
        sayOnScreen(said, quitNoticeLogged(atQuit, kept) + (takeLost ? "; the dictation under way lost" : ""));
}

std::shared_ptr<TextInserting> makeInserter(InjectStrategy strategy) {
    return std::make_shared<PasteboardInjector>(
        strategy, sharedCoordinator(), QtMainThread::shared(),
        [keystroke = sharedKeystroke()](const std::string& text, const std::optional<SpokenWindow>& spoken,
                                        std::stop_token stop) {
            if (stop.stop_requested()) return false;
            // Another window has the keyboard: the paste's own check keeps the take and says so.
            if (spoken && spoken->window && keystroke->focusedWindow() != spoken->window) return false;
            return AtspiSelectionReplacer().replaceSelection(text, keystroke->activeProcessID());
        });
}

}  // namespace quorlane::TextInsertion
