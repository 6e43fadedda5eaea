#include "dictation/DeliveryPolicy.hpp"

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
    }
    return DeliveryAct::wait;
}

// The keystroke is out: the destination reads it whenever it gets to it.
DeliveryAct afterKeystroke(DeliveryEvent event, DeliveryFacts facts) {
    switch (event) {
    case DeliveryEvent::request: return DeliveryAct::countLanded;
    // It did not take the paste. Typing is not pasting: only where keys are text.
    case DeliveryEvent::pingAnswer: return withoutPaste(facts);
    case DeliveryEvent::timeout: return facts.waitedOut ? DeliveryAct::keep : DeliveryAct::countLanded;
    case DeliveryEvent::press:
    case DeliveryEvent::grab:
    case DeliveryEvent::focusChange: return DeliveryAct::wait;  // its paste still reads the take
    }
    return DeliveryAct::wait;
}

// Asked, or counted in: only the give-up ends the waiting; its paste still gets the take.
DeliveryAct whileOwed(DeliveryEvent event, DeliveryFacts facts) {
    switch (event) {
    case DeliveryEvent::timeout: return facts.waitedOut ? DeliveryAct::keep : DeliveryAct::wait;
    case DeliveryEvent::request:
    case DeliveryEvent::pingAnswer:
    case DeliveryEvent::press:
    case DeliveryEvent::grab:
    case DeliveryEvent::focusChange: return DeliveryAct::wait;
    }
    return DeliveryAct::wait;
}

}  // namespace

DeliveryAct decide(DeliveryState state, DeliveryEvent event, DeliveryFacts facts) {
    switch (state) {
    case DeliveryState::staged: return beforeKeystroke(event, facts);
    case DeliveryState::keystrokeOut: return afterKeystroke(event, facts);
    case DeliveryState::asked:
    case DeliveryState::landed: return whileOwed(event, facts);
    case DeliveryState::served: return DeliveryAct::finish;
    case DeliveryState::kept: return DeliveryAct::wait;  // done: nothing more is sent
    }
    return DeliveryAct::wait;
}

bool answersFromTake(PasteRequest request) {
    // A request naming no time cannot be told apart: it is the paste's, as a late read is.
    if (!request.namesTime || !request.afterKeystroke) return true;
    return request.confirmationOfDestination;
}

DeliveryAct withoutPaste(DeliveryFacts facts) {
    return facts.typingInsertsText && !facts.keysHeld ? DeliveryAct::type : DeliveryAct::keep;
}

}  // namespace quorlane::DeliveryPolicy
