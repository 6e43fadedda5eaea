/*
 * Collects recent timings, event counts, a restoration flag and the last input format in memory,
 * and turns them into the text of a report section. The writing methods and report() share one
 * State behind one mutex. Writers do a small, fixed amount of work under that lock. report()
 * copies the whole State under it, then sorts and formats the copy after letting go, so a report
 * holds up a writer no longer than the copy takes.
 */
#include "appmodel/SupportTelemetry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorlane {

namespace {

// Index into n sorted samples for a fraction, as the report has always computed it.
std::size_t percentileIndex(std::size_t n, double fraction) {
    // Nearest-rank percentile, with the 1-based rank turned into an index: for n = 32, a fraction
    // of 0.95 gives ceil(30.4) - 1 = 30, and 0.5 gives 15. The result is a sample that was really
    // measured, never a value interpolated between two.
    const double index = std::ceil(static_cast<double>(n) * fraction) - 1.0;
    if (index < 0.0) return 0;
    return std::min(static_cast<std::size_t>(index), n - 1);
}

}  // namespace

SupportTelemetry& SupportTelemetry::shared() {
    static SupportTelemetry instance;
    return instance;
}

void SupportTelemetry::record(Metric metric, double milliseconds) {
    if (!std::isfinite(milliseconds) || milliseconds < 0.0) return;
    std::lock_guard lock(mutex_);
    auto& ring = state_.rings[static_cast<std::size_t>(metric)];
    ring.values[ring.next] = milliseconds + 0.0;  // a negative zero prints as 0.0, not -0.0
    // After slot 31 the next slot is 0 again, so the 33rd sample overwrites the oldest while count
    // stays at 32. Until the ring is full, the filled slots are exactly the first count ones,
    // which report() relies on.
    ring.next = (ring.next + 1) % samplesPerMetric;
    ring.count = std::min(ring.count + 1, samplesPerMetric);
}

void SupportTelemetry::increment(Counter counter) {
    std::lock_guard lock(mutex_);
    ++state_.counts[static_cast<std::size_t>(counter)];
}

void SupportTelemetry::setRestorationPending(bool pending) {
    std::lock_guard lock(mutex_);
    state_.restorationPending = pending;
}

void SupportTelemetry::recordInputFormat(double rate, std::int64_t channels) {
    if (!std::isfinite(rate) || rate <= 0.0 || channels < 1) return;
    std::lock_guard lock(mutex_);
    state_.inputFormat = std::pair(rate, channels);
}

std::string SupportTelemetry::report() const {
    State copy;
    {
        std::lock_guard lock(mutex_);
        copy = state_;
    }

    std::string out = "Recent performance (up to 32 samples per metric, this process only)";
    std::vector<double> sorted;
    sorted.reserve(samplesPerMetric);
    for (const auto metric : allCases<Metric>()) {
        const auto& ring = copy.rings[static_cast<std::size_t>(metric)];
        out += '\n';
        // An empty ring must leave here: the code below indexes sorted[n - 1], which needs at
        // least one sample.
        if (ring.count == 0) {
            fmt::format_to(std::back_inserter(out), "{}: not measured", enumName(metric));
            continue;
        }
        // Order does not matter once sorted, so the ring's slots are taken as they lie.
        sorted.assign(ring.values.begin(), ring.values.begin() + static_cast<std::ptrdiff_t>(ring.count));
        std::sort(sorted.begin(), sorted.end());
        const auto n = sorted.size();
        fmt::format_to(std::back_inserter(out), "{}: n={}, p50={:.1f} ms, p95={:.1f} ms, max={:.1f} ms",
                       enumName(metric), n, sorted[percentileIndex(n, 0.5)], sorted[percentileIndex(n, 0.95)],
                       sorted[n - 1]);
    }
    out += "\nPercentiles describe retained samples; they are not a performance guarantee.";
    for (const auto counter : allCases<Counter>())
        fmt::format_to(std::back_inserter(out), "\n{}: {}", enumName(counter),
                       copy.counts[static_cast<std::size_t>(counter)]);
    fmt::format_to(std::back_inserter(out), "\nOutput restoration pending: {}", copy.restorationPending);
    if (copy.inputFormat) {
        // Truncated toward zero; printed from the double so no rate can overflow an integer.
        fmt::format_to(std::back_inserter(out), "\nLast input format: {:.0f} Hz, {} channel(s)",
                       std::trunc(copy.inputFormat->first), copy.inputFormat->second);
    }
    return out;
}

}  // namespace quorlane
