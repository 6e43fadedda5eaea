#pragma once

namespace quorlane {

// What the capture engine tells the output-volume protection during one capture session, in
// this order: the driver started, the first buffer arrived, the driver is about to stop (waits
// for the protection), the driver stopped. Releasing the object also ends its session.
class CaptureOutputProtection {
public:
    virtual ~CaptureOutputProtection() = default;
    virtual void checkpoint() = 0;
    virtual void live() = 0;
    virtual void willStop() = 0;
    virtual void stop() = 0;
};

}  // namespace quorlane
