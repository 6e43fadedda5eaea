#pragma once

#include <optional>

namespace quorlane {

// Tells whether live input has stalled. Times are seconds on the monotonic uptime clock.
struct CaptureHeartbeat {
    double started = 0;
    std::optional<double> lastUsable;

    // Marks a usable buffer; the mark never moves backwards.
    void observe(double at) {
        const double reference = lastUsable.value_or(started);
        lastUsable = at > reference ? at : reference;
    }

    // Until the first usable buffer only the first-buffer budget counts, afterwards only the
    // heartbeat budget.
    bool interrupted(double now, double firstBufferBudget, double heartbeatBudget) const {
        if (!lastUsable) return now - started >= firstBufferBudget;
        return now - *lastUsable >= heartbeatBudget;
    }

    bool operator==(const CaptureHeartbeat&) const = default;
};

}  // namespace quorlane
