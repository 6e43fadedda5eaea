#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quorlane {

// Watches the route of one capture: the device disappearing or changing its format and, when
// the capture follows the default input, the default input changing. Each change calls
// `onChange` (on the sound server's thread); releasing the observation removes the listeners and
// waits until no call is running.
class CaptureRouteObservation {
public:
    virtual ~CaptureRouteObservation() = default;
};

using CaptureRouteObserverFactory = std::function<std::unique_ptr<CaptureRouteObservation>(
    std::uint32_t deviceID, bool followsDefault, std::function<void()> onChange)>;

}  // namespace quorlane
