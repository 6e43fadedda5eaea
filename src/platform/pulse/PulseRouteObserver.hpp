#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/CaptureRouteObservation.hpp"
#include "platform/pulse/PulseContext.hpp"

namespace quorlane {

// Watches one recorded source: its removal, a change of its sample rate and, when the capture
// follows the default input, a change of the default source or a reconnect to the server.
class PulseRouteObserver final : public CaptureRouteObservation {
public:
    static std::unique_ptr<CaptureRouteObservation> make(std::uint32_t deviceID, bool followsDefault,
                                                         std::function<void()> onChange);
    PulseRouteObserver(std::uint32_t deviceID, bool followsDefault, std::function<void()> onChange);
    ~PulseRouteObserver() override;

    struct State;

private:
    PulseContext& context_;
    std::shared_ptr<State> state_;
    PulseContext::ListenerID listener_ = 0;
};

}  // namespace quorlane
