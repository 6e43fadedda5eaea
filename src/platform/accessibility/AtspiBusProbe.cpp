/*
 * Lets other code ask about the accessibility bus by queuing work on the AT-SPI thread, where the
 * bus object must be used. One function waits for the outcome, the other leaves it to a callback.
 */
#include "platform/accessibility/AtspiBusProbe.hpp"

#include <utility>

#include "platform/accessibility/AtspiBus.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

AtspiBusProbe probeAtspiBus(std::chrono::milliseconds wait, const std::string& namedAddress) {
    AtspiBusProbe found;
    // One deadline covers both the wait for the thread and the wait for the connection.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Queued first, so it holds whether or not the probe itself gets to run.
    if (!namedAddress.empty())
        AtspiThread::shared().post([namedAddress] { AtspiThread::shared().bus().useNamedAddress(namedAddress); });
    const bool ran = AtspiThread::shared().run(
        [&] {
            AtspiBus& bus = AtspiThread::shared().bus();
            if (bus.connection(deadline) != nullptr) found = {AtspiBusAnswer::answered, bus.address()};
            else if (bus.silent()) found.answer = AtspiBusAnswer::silent;
        },
        deadline);
    // A thread that did not get to the probe in time counts as silence.
    if (!ran) found.answer = AtspiBusAnswer::silent;
    return found;
}

void askAtspiBusAgain(std::function<void(std::string address)> answered) {
    AtspiThread::shared().post([answered = std::move(answered)] {
        AtspiBus& bus = AtspiThread::shared().bus();
        // This form does not wait: an attempt it has just started normally still gives an empty
        // address.
        answered(bus.connection() != nullptr ? bus.address() : std::string());
    });
}

}  // namespace quorlane
