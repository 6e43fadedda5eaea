#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quorlane {

enum class AtspiBusAnswer { none, answered, silent };

struct AtspiBusProbe {
    AtspiBusAnswer answer = AtspiBusAnswer::none;
    std::string address;  // the bus that answered
};

// Whether the program's own client (on the AT-SPI thread) reaches the accessibility bus within
// `wait`: connected, no bus to be found or one that refused (none), or a bus that does not
// answer (silent).
AtspiBusProbe probeAtspiBus(std::chrono::milliseconds wait);

// Asks the client again without waiting: it tries the bus unless it did a moment ago. `answered`
// runs on the AT-SPI thread with the address of the bus it is connected to, empty while none.
void askAtspiBusAgain(std::function<void(std::string address)> answered);

}  // namespace quorlane
