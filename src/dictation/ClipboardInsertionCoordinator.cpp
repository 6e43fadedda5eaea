#include "dictation/ClipboardInsertionCoordinator.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// The one space put in front of a take that continues the previous one's text.
bool startsWithJoinSpace(const std::string& text) {
    return text.size() > 1 && text[0] == ' ' && text[1] != ' ' && text[1] != '\t' && text[1] != '\n' && text[1] != '\r';
}

}  // namespace

ClipboardInsertionCoordinator::ClipboardInsertionCoordinator(std::shared_ptr<Pasteboard> pasteboard,
                                                             PostPaste postPaste, ScheduleRestore scheduleRestore,
                                                             double restoreDelay, WriteString writeString)
    : pasteboard_(std::move(pasteboard)),
      postPaste_(std::move(postPaste)),
      scheduleRestore_(std::move(scheduleRestore)),
      restoreDelay_(restoreDelay),
      writeString_(std::move(writeString)) {
    if (!writeString_) writeString_ = [](Pasteboard& board, const std::string& text) { return board.writeString(text); };
    readOffMainThread_ = [board = pasteboard_] {
        return std::async(std::launch::async, [board] { return board->readAhead(); });
    };
}

bool ClipboardInsertionCoordinator::hasPendingRestore() const {
    return std::ranges::any_of(lanes_, [](const auto& lane) { return lane.second.busy(); });
}

bool ClipboardInsertionCoordinator::anyOwed() const {
    return std::ranges::any_of(lanes_, [](const auto& lane) { return lane.second.owed.has_value(); });
}

void ClipboardInsertionCoordinator::tell(const std::shared_ptr<TurnOver>& turn, bool value) {
    if (!turn || !*turn) return;
    auto told = std::exchange(*turn, nullptr);
    told(value);
}

bool ClipboardInsertionCoordinator::insert(const std::string& text, bool copyingOnly, std::stop_token stop,
                                           std::optional<PasteboardReading> before, TurnOver turnOver,
                                           std::optional<Spoken> spoken) {
    auto toTell = std::make_shared<TurnOver>(std::move(turnOver));
    if (text.empty() || stop.stop_requested()) {
        tell(toTell, false);
        return false;
    }
    Take take{text, copyingOnly ? Mode::copy : Mode::paste, std::move(before)};
    take.turn = toTell;
    // Contents that could not be read would be lost if they were replaced.
    if (take.mode == Mode::paste && take.before && !take.before->complete && typeText_) take.mode = Mode::type;
    take.window = pasteboard_->focusedWindow();
    if (!spoken && spokenInto_) spoken = spokenInto_();
    if (spoken) {
        if (spoken->window) take.window = spoken->window;
        take.textObject = std::move(spoken->textObject);
    }
    behindPasteDialog(take);
    const std::uint64_t destination = pasteboard_->destination().value_or(0);
    Lane& lane = lanes_[destination];
    if (lane.busy()) {
        // The target has not fetched the previous take yet: this one lands after it.
        Log::category("stt.inject").debug("a take waits for the previous one's paste into the same application");
        take.queued = true;
        lane.queued.push_back(std::move(take));
        tell(toTell, true);
        return true;
    }
    if (take.mode != Mode::copy && heldBack()) {
        take.queued = true;
        lane.queued.push_back(std::move(take));
        awaitRelease(destination);
        return true;
    }
    const bool started = start(destination, std::move(take));
    if (!started) tell(toTell, false);
    if (const auto found = lanes_.find(destination); found != lanes_.end() && !found->second.busy()) lanes_.erase(found);
    return started;
}

DeliveryFacts ClipboardInsertionCoordinator::facts(const std::string& text) const {
    DeliveryFacts facts{!typingInsertsText_ || typingInsertsText_(), false, heldBack()};
    facts.takeHasActingKeys = DeliveryPolicy::holdsActingKeys(text);
    facts.takeHasWideCharacters = DeliveryPolicy::holdsWideCharacters(text);
    if (facts.takeHasWideCharacters && typesWideCharacters_) facts.windowTypesWideCharacters = typesWideCharacters_();
    return facts;
}

std::string_view ClipboardInsertionCoordinator::whyNotTyped(const DeliveryFacts& facts) {
    if (facts.keysHeld) return "the dictation key is held";
    if (!facts.typingInsertsText) return "the window does not take typed keys as text (a terminal)";
    if (facts.takeHasActingKeys)
        return "the take holds a line break, a tab or an escape, which typed would act (run, submit, answer) "
               "rather than be text";
    return "the take holds characters the window would cut short when typed (it reads 16 bits of a key)";
}

std::string_view ClipboardInsertionCoordinator::keptSuffix() const {
    if (quitting_) return "; quitting, it is named in the quit notice";
    return onGiveUp_ ? "; it is kept for Paste Previous Dictation" : "";
}

void ClipboardInsertionCoordinator::keep(const std::string& text, std::string_view why) {
    Log::category("stt.inject").warn("{}{}", why, keptSuffix());
    if (onGiveUp_) onGiveUp_(text);
}

void ClipboardInsertionCoordinator::typeNow(std::uint64_t lane, const std::string& typed, const std::string& owed,
                                            std::shared_ptr<TurnOver> turn) {
    // Told once, from whichever thread the typing ends on; dropped uncalled, the promise breaks
    // and the take counts as not typed.
    auto promise = std::make_shared<std::promise<TypingOutcome>>();
    const std::uint64_t serial = ++typings_;
    lanes_[lane].typing = Typing{serial, owed, promise->get_future(), std::move(turn)};
    typeText_(typed, [promise, told = std::make_shared<std::atomic<bool>>(false)](TypingOutcome outcome) {
        if (!told->exchange(true)) promise->set_value(std::move(outcome));
    });
    // Taken up from the main thread's next turn on, never from within the step that began it.
    scheduleRestore_(0, [self = shared_from_this(), lane, serial] { self->pollTyping(lane, serial); });
}

void ClipboardInsertionCoordinator::pollTyping(std::uint64_t lane, std::uint64_t serial) {
    const auto found = lanes_.find(lane);
    if (found == lanes_.end() || !found->second.typing || found->second.typing->serial != serial) return;
    if (found->second.typing->outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        scheduleRestore_(deliveryPollInterval, [self = shared_from_this(), lane, serial] { self->pollTyping(lane, serial); });
        return;
    }
    typingEnded(lane);
    startQueued(lane);
}

void ClipboardInsertionCoordinator::typingEnded(std::uint64_t lane) {
    Lane& l = lanes_[lane];
    Typing typing = std::move(*l.typing);
    l.typing.reset();
    auto outcome = TypingOutcome::failedToType();
    try {
        outcome = typing.outcome.get();
    } catch (const std::future_error&) {
        Log::category("stt.inject").error("the typing of a take ended without an outcome");
    }
    bool in = false;
    switch (outcome.status) {
    case TypingOutcome::Status::typed: in = true; break;
    case TypingOutcome::Status::kept:
        keep(outcome.rest.value_or(typing.text), outcome.why);
        in = static_cast<bool>(onGiveUp_);
        break;
    case TypingOutcome::Status::failed: break;
    }
    tell(typing.turn, in);
}

std::optional<bool> ClipboardInsertionCoordinator::typeOrKeep(std::uint64_t lane, const Take& take) {
    if (!stillItsWindow(take)) return false;
    // Asked now, right before the keys would go: the window with the keyboard types them.
    const auto known = facts(take.text);
    switch (DeliveryPolicy::withoutPaste(known)) {
    case DeliveryAct::type: typeNow(lane, take.text, take.text, take.turn); return std::nullopt;
    case DeliveryAct::keep:
        keep(take.text, fmt::format("a take that could not be pasted is not typed: {}", whyNotTyped(known)));
        return static_cast<bool>(onGiveUp_);
    case DeliveryAct::wait:
    case DeliveryAct::sendKeystroke:
    case DeliveryAct::countLanded:
    case DeliveryAct::endTurn:
    case DeliveryAct::finish: break;
    }
    return false;
}

bool ClipboardInsertionCoordinator::start(std::uint64_t lane, Take take) {
    if (take.mode == Mode::type) {
        const auto decided = typeOrKeep(lane, take);
        if (!decided) return true;  // typing: its outcome tells
        tell(take.turn, *decided);
        return *decided || take.queued;
    }
    if (take.mode == Mode::copy) {
        const bool written = writeString_(*pasteboard_, take.text);
        held_.reset();  // the text stays: nothing is owed back
        tell(take.turn, written);
        return written;
    }
    // While this process still serves the person's contents, those are the ones to keep, exactly.
    if (held_ && pasteboard_->changeCount() == held_->changeCount) return paste(lane, std::move(take), held_->contents);
    if (take.before && !take.queued) {
        auto person = std::move(take.before->contents);
        return paste(lane, std::move(take), std::move(person));
    }
    if (take.queued) {
        // The clipboard changed hands while the take waited: what it holds now is read anew,
        // away from the main thread, and only a whole reading is ever written back.
        readThenPaste(lane, std::move(take));
        return true;
    }
    auto now = pasteboard_->snapshot();
    if (!now.complete && typeText_) {
        const auto decided = typeOrKeep(lane, take);
        if (!decided) return true;
        tell(take.turn, *decided);
        return *decided;
    }
    take.before = PasteboardReading{{}, true, std::move(now.primary), now.clipboardLeftAlone};
    return paste(lane, std::move(take), std::move(now.contents));
}

void ClipboardInsertionCoordinator::readThenPaste(std::uint64_t lane, Take take) {
    Lane& l = lanes_[lane];
    l.queued.push_front(std::move(take));
    l.reading = readOffMainThread_();
    scheduleRestore_(deliveryPollInterval, [self = shared_from_this(), lane] { self->pollReading(lane); });
}

void ClipboardInsertionCoordinator::pollReading(std::uint64_t lane) {
    Lane& l = lanes_[lane];
    if (!l.reading) return;
    if (l.reading->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        scheduleRestore_(deliveryPollInterval, [self = shared_from_this(), lane] { self->pollReading(lane); });
        return;
    }
    auto reading = l.reading->get();
    l.reading.reset();
    if (l.queued.empty()) return;  // quitting cleared it
    auto take = std::move(l.queued.front());
    l.queued.pop_front();
    // A pasteboard that cannot read off the main thread reads here.
    if (!reading) reading = pasteboard_->snapshot();
    bool started = false;
    if (!reading->complete && typeText_) {
        const bool kept = !stillThere(take.window, take.textObject);
        const auto decided = typeOrKeep(lane, take);
        started = !decided || *decided || kept;
        if (decided) tell(take.turn, started);
    } else {
        take.before = PasteboardReading{{}, true, std::move(reading->primary), reading->clipboardLeftAlone};
        started = paste(lane, std::move(take), std::move(reading->contents));
    }
    if (!started) Log::category("stt.inject").error("a take that waited for its turn could not be inserted");
    startQueued(lane);
}

bool ClipboardInsertionCoordinator::stillThere(const std::optional<std::uint64_t>& window,
                                               const std::optional<std::string>& textObject) {
    if (window && pasteboard_->focusedWindow() != window) return false;
    if (!textObject || !focusedTextObject_) return true;
    // Another tab or document of the same window: the keystroke would land there.
    const auto now = focusedTextObject_();
    return !now || *now == *textObject;
}

void ClipboardInsertionCoordinator::behindPasteDialog(Take& take) const {
    if (!take.window) return;
    if (const auto found = pasteDialogs_.find(*take.window); found != pasteDialogs_.end()) {
        take.window = found->second;
        take.textObject.reset();
    }
}

bool ClipboardInsertionCoordinator::dialogOver(const std::optional<std::uint64_t>& window) {
    if (!window || !dialogOwner_) return false;
    const auto focused = pasteboard_->focusedWindow();
    return focused && *focused != *window && dialogOwner_(*focused) == window;
}

void ClipboardInsertionCoordinator::awaitDialog(std::uint64_t lane, Take take) {
    Lane& l = lanes_[lane];
    take.queued = true;  // the clipboard is read anew when it goes
    l.queued.push_front(std::move(take));
    if (l.awaitingDialog) return;
    Log::category("stt.inject").info("a take waits: a dialog over the window it was spoken in has the keyboard");
    l.awaitingDialog = 0.0;
    scheduleRestore_(releasePollInterval, [self = shared_from_this(), lane] { self->pollDialog(lane, releasePollInterval); });
}

void ClipboardInsertionCoordinator::pollDialog(std::uint64_t lane, double waited) {
    const auto found = lanes_.find(lane);
    if (found == lanes_.end() || !found->second.awaitingDialog) return;
    Lane& l = found->second;
    const bool over = !l.queued.empty() && dialogOver(l.queued.front().window);
    if (over && waited < blockedKeystrokeWait) {
        l.awaitingDialog = waited;
        scheduleRestore_(releasePollInterval, [self = shared_from_this(), lane, next = waited + releasePollInterval] {
            self->pollDialog(lane, next);
        });
        return;
    }
    l.awaitingDialog.reset();
    if (over) {
        Take take = std::move(l.queued.front());
        l.queued.pop_front();
        keep(take.text, "a dialog over the window a take was spoken in kept the keyboard until the paste gave up waiting");
        tell(take.turn, static_cast<bool>(onGiveUp_));
    }
    startQueued(lane);
}

void ClipboardInsertionCoordinator::notePasteDialog(const Owed& owed) {
    if (!dialogOwner_ || !owed.window) return;
    const auto focused = pasteboard_->focusedWindow();
    if (!focused || *focused == *owed.window || pasteDialogs_.contains(*focused)) return;
    if (dialogOwner_(*focused) != owed.window) return;
    Log::category("stt.inject").info("a dialog of the window pasted into took the keyboard during the paste (a paste "
                                     "confirmation); takes spoken while it is open are for that window");
    constexpr std::size_t mostPasteDialogs = 32;
    if (pasteDialogs_.size() >= mostPasteDialogs) pasteDialogs_.erase(pasteDialogs_.begin());
    pasteDialogs_.emplace(*focused, *owed.window);
}

bool ClipboardInsertionCoordinator::stillItsWindow(const Take& take) {
    if (stillThere(take.window, take.textObject)) return true;
    // The keystroke would go to another window: the take waits for the person instead.
    Log::category("stt.inject")
        .warn("the window (or field) a take was spoken in no longer has the keyboard at its turn{}", keptSuffix());
    if (onGiveUp_) onGiveUp_(take.text);
    return false;
}

bool ClipboardInsertionCoordinator::paste(std::uint64_t lane, Take take, PasteboardSnapshot person) {
    // Asked again at its turn: the dialog may have been seen only since the take came.
    behindPasteDialog(take);
    // A dialog over its window has the keyboard: the keystroke would answer the dialog. Nothing is
    // staged meanwhile, so a read the dialog makes still gets what it was opened for.
    if (dialogOver(take.window)) {
        awaitDialog(lane, std::move(take));
        return true;
    }
    // Never into another window than the one it was spoken in. Kept for the person instead, and
    // told so: not a failure to type.
    if (!stillItsWindow(take)) {
        if (onGiveUp_) tell(take.turn, true);
        return take.queued || onGiveUp_;
    }
    generation_ += 1;  // unsigned: wraps
    const std::uint64_t generation = generation_;
    PasteboardReading others{std::move(person), true, take.before ? std::move(take.before->primary) : std::nullopt,
                             take.before && take.before->clipboardLeftAlone};
    // Sent with this take's own keystroke, so a take queued behind an owed paste gets its space
    // only after the take ahead of it has been pasted.
    const bool spaceKey = startsWithJoinSpace(take.text);
    if (!pasteboard_->stage(generation, spaceKey ? take.text.substr(1) : take.text, others)) {
        held_.reset();
        return false;
    }
    held_ = Held{std::move(others.contents), pasteboard_->changeCount()};
    Owed owed;
    owed.generation = generation;
    owed.text = take.text;
    owed.spaceKey = spaceKey;
    owed.window = take.window;
    owed.textObject = take.textObject;
    owed.turn = take.turn;
    lanes_[lane].owed = std::move(owed);
    if (!pasteboard_->progress(generation)) {
        // Nothing tells when the target looks: the keystroke goes at once, or as soon as nothing
        // holds it off.
        switch (post(lane)) {
        case Posted::undone: return false;
        case Posted::waiting:
            scheduleRestore_(releasePollInterval, [self = shared_from_this(), lane, generation] {
                self->poll(lane, generation, releasePollInterval);
            });
            return true;
        case Posted::sent: break;
        }
        scheduleRestore_(restoreDelay_, [self = shared_from_this(), lane, generation] {
            self->poll(lane, generation, self->restoreDelay_);
        });
        return true;
    }
    scheduleRestore_(lookPollInterval, [self = shared_from_this(), lane, generation] {
        self->poll(lane, generation, lookPollInterval);
    });
    return true;
}

bool ClipboardInsertionCoordinator::awaitingLook(std::uint64_t lane, double elapsed) {
    const auto seen = pasteboard_->progress(lanes_[lane].owed->generation);
    if (!seen || seen->requests > 0) return false;
    const bool looker = looksFirst_.contains(lane);
    // It has handled the change of owner and did not look: nothing is left to wait for. A target
    // seen looking before may look late; it keeps its wait.
    if (!looker && seen->handled) return false;
    if (elapsed < (looker ? lookWait : settleWait)) return true;
    if (looker) {
        // It did not look this time: its next take waits only the settle, until it looks again.
        looksFirst_.erase(lane);
        Log::category("stt.inject").info("the paste target did not look at the new clipboard owner within the look wait");
    }
    return false;
}

bool ClipboardInsertionCoordinator::awaitingSpace(std::uint64_t lane, const std::optional<Pasteboard::TargetProgress>& seen,
                                                  double elapsed) {
    if (!seen) return false;
    if (seen->handled) {
        silentAfterSpace_.erase(lane);
        return false;
    }
    // Its answer would not tell that the Space was handled: only the moment to handle it is kept.
    if (seen->answersEarly) silentAfterSpace_.insert(lane);
    const bool silent = silentAfterSpace_.contains(lane);
    if (elapsed < (silent ? silentSpaceGap : spaceWait)) return true;
    if (!silent) {
        // Qt applications do not answer the ping: waiting for it cost every joined take the whole
        // wait. Their Space is handled within a moment; only that moment is kept from now on.
        silentAfterSpace_.insert(lane);
        Log::category("stt.inject").info("the paste target did not answer after the join's Space within the wait");
    }
    return false;
}

ClipboardInsertionCoordinator::Posted ClipboardInsertionCoordinator::post(std::uint64_t lane, double elapsed) {
    Lane& l = lanes_[lane];
    Owed& owed = *l.owed;
    const std::uint64_t generation = owed.generation;
    const auto seen = pasteboard_->progress(generation);
    // Only a request before any key of ours is a look at the new owner: one after the join's Space
    // is the target reacting to the key (a Qt application reads what the clipboard offers when its
    // text changes), and taking it for a look held every later take for the whole look wait.
    if (seen && seen->requests > 0 && !owed.spaceSent) looksFirst_.insert(lane);
    // Asked at the instant the keys would go: the person may have moved on, pressed the dictation
    // key again, or opened a menu while the keystroke waited for the target's look.
    std::optional<DeliveryEvent> event;
    bool dictationKey = false;
    auto outcome = KeystrokeOutcome::failed;
    if (!stillThere(owed.window, owed.textObject)) {
        event = DeliveryEvent::focusChange;
    } else if (heldBack()) {
        event = DeliveryEvent::press;
        dictationKey = true;
    } else if (const auto person = personKeyboard_ ? personKeyboard_() : PersonKeyboard{};
               person.keyDown || person.typedLately) {
        // The person is at the keyboard: the paste would be read with their key or land inside
        // their word. It waits until they pause.
        event = DeliveryEvent::press;
    } else {
        outcome = KeystrokeOutcome::sent;
        if (owed.spaceKey && !owed.spaceSent && postSpace_ && seen) {
            outcome = postSpace_();
            owed.spaceSent = outcome == KeystrokeOutcome::sent;
            // The paste follows once the target has handled the Space (poll), or at once where it
            // cannot tell.
            if (owed.spaceSent && pasteboard_->keystrokeSent(generation)) return Posted::sent;
        }
        if (outcome == KeystrokeOutcome::sent)
            outcome = postPaste_ ? postPaste_(owed.spaceKey && !owed.spaceSent) : KeystrokeOutcome::failed;
        if (outcome == KeystrokeOutcome::keysHeld) event = DeliveryEvent::press;
        if (outcome == KeystrokeOutcome::keyboardGrabbed) event = DeliveryEvent::grab;
        // The window would read the keys as commands: as if it had lost the keyboard, nothing goes.
        if (outcome == KeystrokeOutcome::keysNotText) event = DeliveryEvent::focusChange;
    }
    if (event) {
        const bool first = !owed.blockedSince;
        if (first) owed.blockedSince = elapsed;
        const double waited = elapsed - *owed.blockedSince;
        const double bound = dictationKey ? releaseWaitLimit : blockedKeystrokeWait;
        const auto act = DeliveryPolicy::decide(owed.state, *event, DeliveryFacts{false, waited >= bound, dictationKey});
        if (act == DeliveryAct::wait) {
            if (first)
                Log::category("stt.inject").info("the paste keystroke waits: {}",
                                                 *event == DeliveryEvent::grab ? "another client holds the keyboard"
                                                                                : "the person holds a key down or is typing");
            return Posted::waiting;
        }
    }
    if (outcome != KeystrokeOutcome::sent) {
        pasteboard_->forget(generation);
        auto turn = std::move(owed.turn);
        const auto text = std::move(owed.text);
        l.owed.reset();
        if (held_ && pasteboard_->changeCount() == held_->changeCount) {
            if (!anyOwed()) settle();
        } else {
            held_.reset();  // somebody else owns the clipboard now: theirs wins
        }
        const bool kept = event.has_value();
        if (outcome == KeystrokeOutcome::keysNotText)
            keep(text, "the window a take was spoken in would read the paste keys as commands now (gvim outside Insert mode)");
        else if (event == DeliveryEvent::focusChange) keep(text, "the window a take was spoken in lost the keyboard before its paste");
        else if (event == DeliveryEvent::grab) keep(text, "another client held the keyboard until the paste gave up waiting");
        else if (event) keep(text, "the person held a key down or kept typing until the paste gave up waiting");
        // Kept for the person is not a failure to type.
        tell(turn, kept && static_cast<bool>(onGiveUp_));
        return Posted::undone;
    }
    Log::category("stt.inject")
        .debug("the paste keystroke went out {:.0f} ms after staging, after {} request(s) of its target",
               elapsed * 1000, seen ? seen->requests : 0);
    owed.posted = true;
    owed.state = DeliveryState::keystrokeOut;
    owed.elapsed = 0;
    pasteboard_->keystrokeSent(generation);
    // Where nothing tells whether the target fetches, the keystroke has to count.
    if (!seen) tell(owed.turn, true);
    return Posted::sent;
}

void ClipboardInsertionCoordinator::typeUnfetched(std::uint64_t lane) {
    Lane& l = lanes_[lane];
    Owed owed = std::move(*l.owed);
    l.owed.reset();
    pasteboard_->withdraw(owed.generation);
    if (!anyOwed()) settle();
    // The join's space went in as a key with the keystroke.
    Take take{owed.spaceKey ? owed.text.substr(1) : owed.text, Mode::type};
    take.window = owed.window;
    take.textObject = owed.textObject;
    const bool here = stillItsWindow(take);
    // Asked now, right before the keys would go.
    const auto known = facts(take.text);
    const auto act = here ? DeliveryPolicy::decide(owed.state, DeliveryEvent::pingAnswer, known) : DeliveryAct::keep;
    bool in = false;
    switch (act) {
    case DeliveryAct::type:
        Log::category("stt.inject")
            .warn("the paste target handled the paste keystroke without asking for the dictation; it is typed instead");
        typeNow(lane, take.text, owed.text, owed.turn);
        return;  // its outcome tells
    case DeliveryAct::keep:
        if (here)
            keep(owed.text, fmt::format("the paste target handled the paste keystroke without asking for the "
                                        "dictation, and it is not typed: {}",
                                        whyNotTyped(known)));
        in = static_cast<bool>(onGiveUp_);
        break;
    case DeliveryAct::wait:
    case DeliveryAct::sendKeystroke:
    case DeliveryAct::countLanded:
    case DeliveryAct::endTurn:
    case DeliveryAct::finish: break;
    }
    tell(owed.turn, in);
}

bool ClipboardInsertionCoordinator::check(std::uint64_t lane, double elapsed) {
    Lane& l = lanes_[lane];
    if (!l.owed) return false;
    const std::uint64_t take = l.owed->generation;
    if (!held_ || pasteboard_->changeCount() != held_->changeCount) {
        // Somebody else took the clipboard: the target now pastes theirs, and theirs stays.
        Log::category("stt.inject").info("the clipboard changed hands before the paste target fetched the dictation");
        pasteboard_->forget(take);
        tell(l.owed->turn, false);
        l.owed.reset();
        held_.reset();
        return false;
    }
    notePasteDialog(*l.owed);
    if (pasteboard_->delivered(take)) {
        pasteboard_->forget(take);
        tell(l.owed->turn, true);
        l.owed.reset();
        if (!anyOwed()) settle();
        return false;
    }
    if (const auto seen = pasteboard_->progress(take)) {
        if (seen->fetching) {
            if (DeliveryPolicy::decide(l.owed->state, DeliveryEvent::request, {}) == DeliveryAct::countLanded) {
                if (l.owed->state == DeliveryState::settled)
                    Log::category("stt.inject").info("the paste target fetched the dictation after the take's turn ended");
                tell(l.owed->turn, true);
                l.owed->state = DeliveryState::asked;
            }
        } else if (seen->ignored && typeText_) {
            // The target handled the keystroke and asked for nothing: it did not take the paste.
            typeUnfetched(lane);
            return false;
        } else if (elapsed >= settleAfterKeystroke &&
                   DeliveryPolicy::decide(l.owed->state, DeliveryEvent::timeout, {}) == DeliveryAct::endTurn) {
            // Busy, or its paste key is no paste: not in, but the next take need not wait on it.
            // Only a fetch lands it; the give-up keeps it.
            Log::category("stt.inject").debug("the paste target has neither fetched nor handled the keystroke; the "
                                              "take's turn ends, and it waits for a fetch until the give-up");
            tell(l.owed->turn, true);
            l.owed->state = DeliveryState::settled;
        }
    }
    const bool gone = pasteboard_->targetGone(take);
    if (gone || elapsed >= giveUpAfter_) {
        // Said only while something does keep it: at quit nothing is offered again.
        const std::string_view stays = keptSuffix();
        if (gone) {
            Log::category("stt.inject").info("the paste target went away before it fetched the dictation{}", stays);
            pasteboard_->forget(take);
        } else if (l.owed->state == DeliveryState::asked) {
            // It began fetching: its paste has the take.
            Log::category("stt.inject").warn("the paste target did not finish fetching the dictation within {:.0f} s",
                                             giveUpAfter_);
        } else {
            // Never fetched: the take is kept and said, and a paste that comes later gets nothing
            // (neither the take a second time nor the person's contents, into a window the person
            // did not paste into).
            Log::category("stt.inject")
                .warn("the paste target did not fetch the dictation within {:.0f} s{}", giveUpAfter_, stays);
            pasteboard_->withdraw(take);
        }
        const auto text = std::move(l.owed->text);
        tell(l.owed->turn, !gone);
        l.owed.reset();
        if (!anyOwed()) settle();
        if (onGiveUp_) onGiveUp_(text);
        return false;
    }
    l.owed->elapsed = elapsed;
    return true;
}

void ClipboardInsertionCoordinator::poll(std::uint64_t lane, std::uint64_t generation, double elapsed) {
    const auto found = lanes_.find(lane);
    if (found == lanes_.end() || !found->second.owed || found->second.owed->generation != generation) return;
    if (!found->second.owed->posted) {
        const bool spaceOnly = found->second.owed->spaceSent;
        const auto seen = spaceOnly ? pasteboard_->progress(generation) : std::nullopt;
        const bool waiting = spaceOnly ? awaitingSpace(lane, seen, elapsed) : awaitingLook(lane, elapsed);
        if (waiting) {
            scheduleRestore_(lookPollInterval, [self = shared_from_this(), lane, generation, next = elapsed + lookPollInterval] {
                self->poll(lane, generation, next);
            });
            return;
        }
        switch (post(lane, elapsed)) {
        case Posted::undone: startQueued(lane); return;
        case Posted::waiting:
            scheduleRestore_(releasePollInterval, [self = shared_from_this(), lane, generation, next = elapsed + releasePollInterval] {
                self->poll(lane, generation, next);
            });
            return;
        case Posted::sent: break;
        }
        // Sent: the paste (checked from the shortest wait on), or only the Space so far.
        const bool pasted = lanes_[lane].owed && lanes_[lane].owed->posted;
        const double wait = pasted ? restoreDelay_ : lookPollInterval;
        scheduleRestore_(wait, [self = shared_from_this(), lane, generation, wait] { self->poll(lane, generation, wait); });
        return;
    }
    if (check(lane, elapsed)) {
        const double wait = elapsed < quickPollPeriod ? deliveryPollInterval : lateDeliveryPollInterval;
        scheduleRestore_(wait, [self = shared_from_this(), lane, generation, next = elapsed + wait] {
            self->poll(lane, generation, next);
        });
        return;
    }
    startQueued(lane);
}

void ClipboardInsertionCoordinator::settle() {
    if (!held_) return;
    pasteboard_->replaceContents(held_->contents);
    held_->changeCount = pasteboard_->changeCount();
}

bool ClipboardInsertionCoordinator::awaitRelease(std::uint64_t lane) {
    Lane& l = lanes_[lane];
    if (l.awaitingRelease) return true;
    if (l.queued.empty() || l.queued.front().mode == Mode::copy || !heldBack()) return false;
    Log::category("stt.inject").info("a take waits for the dictation key's release before it is sent");
    l.awaitingRelease = 0.0;
    scheduleRestore_(releasePollInterval, [self = shared_from_this(), lane] { self->pollRelease(lane, releasePollInterval); });
    return true;
}

void ClipboardInsertionCoordinator::pollRelease(std::uint64_t lane, double waited) {
    const auto found = lanes_.find(lane);
    if (found == lanes_.end() || !found->second.awaitingRelease) return;
    if (heldBack() && waited < releaseWaitLimit) {
        found->second.awaitingRelease = waited;
        scheduleRestore_(releasePollInterval, [self = shared_from_this(), lane, next = waited + releasePollInterval] {
            self->pollRelease(lane, next);
        });
        return;
    }
    found->second.awaitingRelease.reset();
    if (waited >= releaseWaitLimit)
        Log::category("stt.inject").warn("the dictation key was not released within {:.0f} s; the take is sent", waited);
    startQueued(lane, true);
}

void ClipboardInsertionCoordinator::startQueued(std::uint64_t lane, bool released) {
    for (;;) {
        Lane& l = lanes_[lane];
        if (l.owed || l.typing || l.reading || l.awaitingDialog || l.queued.empty()) break;
        if (!released && awaitRelease(lane)) break;
        released = false;
        auto take = std::move(l.queued.front());
        l.queued.pop_front();
        if (!start(lane, std::move(take))) Log::category("stt.inject").error("a take that waited for its turn could not be inserted");
    }
    if (const auto found = lanes_.find(lane); found != lanes_.end() && !found->second.busy()) lanes_.erase(found);
}

ClipboardInsertionCoordinator::AtQuit ClipboardInsertionCoordinator::finishAtQuit(std::chrono::milliseconds bound) {
    const auto begin = std::chrono::steady_clock::now();
    const auto deadline = begin + bound / 2;
    // A take kept while quitting cannot be offered again: it is named in the report, never lost unsaid.
    std::vector<std::string> keptWhileQuitting;
    quitting_ = true;
    onGiveUp_ = [&keptWhileQuitting](const std::string& text) { keptWhileQuitting.push_back(text); };
    holdBack_ = nullptr;  // no key is held for a program that quits
    while (hasPendingRestore() && std::chrono::steady_clock::now() < deadline) {
        std::vector<std::uint64_t> keys;
        for (const auto& [key, lane] : lanes_) keys.push_back(key);
        for (const auto key : keys) {
            const auto found = lanes_.find(key);
            if (found == lanes_.end()) continue;
            Lane& l = found->second;
            if (l.owed && !l.owed->posted) {
                // Quitting: the keystroke goes now, unless something holds it off.
                if (post(key, std::numeric_limits<double>::max()) != Posted::sent) startQueued(key);
            } else if (l.owed) {
                const double elapsed =
                    l.owed->elapsed + std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                if (!check(key, elapsed)) startQueued(key);
            } else if (l.typing) {
                // A typing under way is waited for: its keys go to the window meanwhile.
                if (l.typing->outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                    typingEnded(key);
                    startQueued(key);
                }
            } else if (l.reading) {
                if (l.reading->wait_for(std::chrono::seconds(0)) == std::future_status::ready) pollReading(key);
            } else {
                l.awaitingRelease.reset();
                startQueued(key);
            }
        }
        if (hasPendingRestore()) std::this_thread::sleep_for(std::chrono::duration<double>(deliveryPollInterval));
    }
    AtQuit report;
    report.waiting = std::move(keptWhileQuitting);
    onGiveUp_ = nullptr;  // nothing is offered again after quitting
    quitting_ = false;
    for (auto& [key, lane] : lanes_) {
        if (lane.owed && !lane.owed->posted) {
            // Its keystroke never went (a grab, a key held): nothing will fetch it, and the
            // clipboard manager keeps the person's contents, not this text.
            pasteboard_->forget(lane.owed->generation);
            report.waiting.push_back(lane.owed->text);
        } else if (lane.owed) {
            report.owed.push_back(lane.owed->text);
        }
        if (lane.typing) report.typing.push_back(lane.typing->text);
        for (const auto& take : lane.queued) report.waiting.push_back(take.text);
    }
    // A reading or a typing still under way ends on its own; nothing waits for it. The typing
    // holds its promise alone, never this coordinator.
    lanes_.clear();
    if (!report.owed.empty()) Log::category("stt.inject").warn("quitting before the paste target fetched the dictation");
    if (!report.waiting.empty())
        Log::category("stt.inject").warn("quitting with {} take(s) not pasted yet", report.waiting.size());
    if (!report.typing.empty())
        Log::category("stt.inject").warn("quitting with {} take(s) still being typed", report.typing.size());
    settle();
    generation_ += 1;  // checks still scheduled find nothing of theirs
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    report.kept = pasteboard_->keepAfterExit(std::max(bound - spent, bound / 2));
    return report;
}

}  // namespace quorlane
