#pragma once

#include <optional>

namespace quorlane {

// Counts the audio a running stream delivered against the time it ran, so that a stall too short
// for the heartbeat to call the input interrupted (the stream paused, then went on) still shows
// as audio the take is missing. Times are seconds on the monotonic uptime clock.
//
// The lag is the time the stream ran less the audio it delivered. A stall raises it for good; a
// burst of audio the server held back while the process was busy raises it only until the burst
// arrives; the device's clock running a little off the system's moves it slowly. So a rise of the
// lag over its lowest value of the last few seconds counts as a gap once it has stood for
// `settleSeconds`, or when the stream ends.
class CaptureDeliveryAccount {
public:
    static constexpr double noticeableGapSeconds = 0.3;  // about a word
    static constexpr double settleSeconds = 0.5;         // a held-back burst arrives well within this
    static constexpr double floorWindowSeconds = 5;      // the lowest lag is taken over 5 to 10 s

    // A usable buffer of `seconds` of audio arrived at `at`.
    void delivered(double at, double seconds);
    // The stream was stopped at `at`; a rise still standing then counts.
    void ended(double at);

    // Seconds of audio missing in noticeable gaps, and how many gaps.
    double missingSeconds() const { return missing_; }
    int gaps() const { return gaps_; }

private:
    double lag(double at) const { return at - origin_ - delivered_; }
    double baseline() const { return floor_ < previousFloor_ ? floor_ : previousFloor_; }
    void count(double excess, double at);

    bool started_ = false;
    double origin_ = 0;     // when the stream's first audio began
    double delivered_ = 0;  // seconds of audio delivered
    double floor_ = 0;      // lowest lag since `bucketStart_`
    double previousFloor_ = 0;
    double bucketStart_ = 0;
    std::optional<double> risenSince_;  // the lag has stood a gap's length above the floor since
    double missing_ = 0;
    int gaps_ = 0;
};

}  // namespace quorlane
