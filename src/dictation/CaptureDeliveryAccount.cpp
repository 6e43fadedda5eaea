#include "dictation/CaptureDeliveryAccount.hpp"

namespace quorlane {

void CaptureDeliveryAccount::delivered(double at, double seconds) {
    if (!(seconds > 0)) return;
    if (!started_) {
        started_ = true;
        origin_ = at - seconds;
        delivered_ = seconds;
        floor_ = previousFloor_ = 0;
        bucketStart_ = at;
        return;
    }
    delivered_ += seconds;
    const double now = lag(at);
    if (at - bucketStart_ >= floorWindowSeconds) {
        previousFloor_ = floor_;
        floor_ = now;
        bucketStart_ = at;
    }
    if (now < floor_) floor_ = now;
    const double excess = now - baseline();
    if (excess < noticeableGapSeconds) {
        risenSince_.reset();  // never a gap, or the held-back audio caught up
        return;
    }
    if (!risenSince_) risenSince_ = at;
    if (at - *risenSince_ >= settleSeconds) count(excess, at);
}

void CaptureDeliveryAccount::ended(double at) {
    if (!started_) return;
    const double excess = lag(at) - baseline();
    if (excess >= noticeableGapSeconds) count(excess, at);
}

void CaptureDeliveryAccount::count(double excess, double at) {
    missing_ += excess;
    ++gaps_;
    // The stream goes on from here: a later gap is measured from the lag as it stands now.
    floor_ = previousFloor_ = lag(at);
    bucketStart_ = at;
    risenSince_.reset();
}

}  // namespace quorlane
