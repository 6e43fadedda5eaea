#pragma once

#include <cstdint>
#include <string>

namespace quorlane {

// A microphone the user can choose. `uid` is what the configuration stores (the sound server's
// source name); `deviceID` is valid only while the device stays connected.
struct AudioInputDevice {
    std::string uid;
    std::string name;
    std::uint32_t deviceID = 0;

    bool operator==(const AudioInputDevice&) const = default;
};

}  // namespace quorlane
