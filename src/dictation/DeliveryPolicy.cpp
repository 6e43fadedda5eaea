#include "dictation/DeliveryPolicy.hpp"

#include <algorithm>
#include <cstddef>

namespace quorlane::DeliveryPolicy {

namespace {

// Before the keystroke nothing irreversible has happened: a doubt keeps the take.
DeliveryAct beforeKeystroke(DeliveryEvent event, DeliveryFacts facts) {
    switch (event) {
    case DeliveryEvent::request: return DeliveryAct::sendKeystroke;  // it looked at the new owner
    case DeliveryEvent::timeout: return DeliveryAct::sendKeystroke;  // the look wait is over
    case DeliveryEvent::pingAnswer: return DeliveryAct::wait;         // nothing was sent to answer
    // The keys would be read with the person's held ones, or by the client holding the keyboard.
    case DeliveryEvent::press:
    case DeliveryEvent::grab: return facts.waitedOut ? DeliveryAct::keep : DeliveryAct::wait;
    case DeliveryEvent::focusChange: return DeliveryAct::keep;  // never into another window
    case DeliveryEvent::nextKey: return DeliveryAct::wait;      // nothing is being typed
    }
    return DeliveryAct::wait;
}

// The keystroke is out: the destination reads it whenever it gets to it.
DeliveryAct afterKeystroke(DeliveryEvent event, DeliveryFacts facts) {
    switch (event) {
    case DeliveryEvent::request: return DeliveryAct::countLanded;
    // It did not take the paste. Typing is not pasting: only where keys are text.
    case DeliveryEvent::pingAnswer: return withoutPaste(facts);
    // Silence is not a landing: a window whose paste key does something else asks for nothing
    // either. The next take need not wait for it; the take itself waits for a fetch.
    case DeliveryEvent::timeout: return facts.waitedOut ? DeliveryAct::keep : DeliveryAct::endTurn;
    case DeliveryEvent::press:
    case DeliveryEvent::grab:
    case DeliveryEvent::focusChange:
    case DeliveryEvent::nextKey: return DeliveryAct::wait;  // its paste still reads the take
    }
    return DeliveryAct::wait;
}

// A take typed key by key: each key goes only while the person's keyboard is idle; a key of
// theirs pauses it, and a pause that does not end in time keeps the rest.
DeliveryAct whileTyping(DeliveryEvent event, DeliveryFacts facts) {
    switch (event) {
    case DeliveryEvent::nextKey:
    case DeliveryEvent::press: {
        const bool busy = facts.keysHeld || facts.personKeyDown || facts.personTypedLately;
        if (!busy) return DeliveryAct::type;
        return facts.waitedOut ? DeliveryAct::keep : DeliveryAct::wait;
    }
    case DeliveryEvent::grab:
    case DeliveryEvent::focusChange: return DeliveryAct::keep;  // the keys would go elsewhere
    case DeliveryEvent::request:
    case DeliveryEvent::pingAnswer:
    case DeliveryEvent::timeout: return DeliveryAct::wait;
    }
    return DeliveryAct::wait;
}

// Settled without a fetch: a fetch is the landing, the give-up keeps it; nothing else moves it.
DeliveryAct whileSettled(DeliveryEvent event, DeliveryFacts facts) {
    switch (event) {
    case DeliveryEvent::request: return DeliveryAct::countLanded;
    case DeliveryEvent::timeout: return facts.waitedOut ? DeliveryAct::keep : DeliveryAct::wait;
    case DeliveryEvent::pingAnswer:
    case DeliveryEvent::press:
    case DeliveryEvent::grab:
    case DeliveryEvent::focusChange:
    case DeliveryEvent::nextKey: return DeliveryAct::wait;  // its paste still reads the take
    }
    return DeliveryAct::wait;
}

// Asked: only the give-up ends the waiting; its paste still gets the take.
DeliveryAct whileOwed(DeliveryEvent event, DeliveryFacts facts) {
    switch (event) {
    case DeliveryEvent::timeout: return facts.waitedOut ? DeliveryAct::keep : DeliveryAct::wait;
    case DeliveryEvent::request:
    case DeliveryEvent::pingAnswer:
    case DeliveryEvent::press:
    case DeliveryEvent::grab:
    case DeliveryEvent::focusChange:
    case DeliveryEvent::nextKey: return DeliveryAct::wait;
    }
    return DeliveryAct::wait;
}

}  // namespace

DeliveryAct decide(DeliveryState state, DeliveryEvent event, DeliveryFacts facts) {
    switch (state) {
    case DeliveryState::staged: return beforeKeystroke(event, facts);
    case DeliveryState::keystrokeOut: return afterKeystroke(event, facts);
    case DeliveryState::asked: return whileOwed(event, facts);
    case DeliveryState::settled: return whileSettled(event, facts);
    case DeliveryState::served: return DeliveryAct::finish;
    case DeliveryState::kept: return DeliveryAct::wait;  // done: nothing more is sent
    case DeliveryState::typing: return whileTyping(event, facts);
    }
    return DeliveryAct::wait;
}

bool answersFromTake(PasteRequest request) {
    // A request naming no time cannot be told apart: it is the paste's, as a late read is.
    if (!request.namesTime || !request.afterKeystroke) return true;
    return request.confirmationOfDestination;
}

DeliveryAct withoutPaste(DeliveryFacts facts) {
    if (!facts.typingInsertsText || facts.keysHeld) return DeliveryAct::keep;
    // Typing is a guess that the window takes keys as text: never with a key that acts.
    if (facts.takeHasActingKeys) return DeliveryAct::keep;
    if (facts.takeHasWideCharacters && !facts.windowTypesWideCharacters) return DeliveryAct::keep;
    return DeliveryAct::type;
}

bool holdsActingKeys(std::string_view text) {
    // Every control character is a single byte in UTF-8; C1 controls are two (0xC2 0x80-0x9F).
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
    }
    return false;
}

bool holdsWideCharacters(std::string_view text) {
    // Four-byte UTF-8 sequences are exactly the characters past U+FFFF.
    return std::ranges::any_of(text, [](char c) { return (static_cast<unsigned char>(c) & 0xF8) == 0xF0; });
}

}  // namespace quorlane::DeliveryPolicy
