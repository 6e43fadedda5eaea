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
// answer (silent). `namedAddress`, when not empty, is the bus the person named in
// AT_SPI_BUS_ADDRESS, read (and taken out of the environment) before the client's thread ran.
AtspiBusProbe probeAtspiBus(std::chrono::milliseconds wait, const std::string& namedAddress = {});

// Asks the client again without waiting: it tries the bus unless it did a moment ago. `answered`
// runs on the AT-SPI thread with the address of the bus it is connected to, empty while none.
void askAtspiBusAgain(std::function<void(std::string address)> answered);

}  // namespace quorlane
