#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// Timing figures and counters about capture and output-volume restoration for the support report.
// Lives in memory for this process only; holds no audio, text or device names. Writers are audio
// and input threads: each metric keeps a fixed ring, so recording never allocates.
class SupportTelemetry {
public:
    // Names are the report labels.
    enum class Metric {
        protection,
        captureStart,
        captureStop,
        releaseHandling,
        outputRestore,
        firstBuffer,
        hotkeyToLive,
    };
    enum class Counter {
        captureFailures,
        outputWriteFailures,
        restored,
    };

    static constexpr std::size_t samplesPerMetric = 32;

    static SupportTelemetry& shared();

    SupportTelemetry() = default;
    SupportTelemetry(const SupportTelemetry&) = delete;
    SupportTelemetry& operator=(const SupportTelemetry&) = delete;

    // Negative, infinite and NaN samples are ignored; zero is kept.
    void record(Metric metric, double milliseconds);
    void increment(Counter counter);
    void setRestorationPending(bool pending);
    // Ignored unless the rate is finite and positive and there is at least one channel.
    void recordInputFormat(double rate, std::int64_t channels);

    // The report section, lines joined by line feeds. Formats on a copy, outside the lock.
    std::string report() const;

private:
    static constexpr std::size_t metricCount = 7;
    static constexpr std::size_t counterCount = 3;

    struct Ring {
        std::array<double, samplesPerMetric> values{};
        std::size_t next = 0;   // slot the next sample goes to
        std::size_t count = 0;  // retained samples, at most samplesPerMetric
    };
    struct State {
        std::array<Ring, metricCount> rings{};
        std::array<std::int64_t, counterCount> counts{};
        bool restorationPending = false;
        std::optional<std::pair<double, std::int64_t>> inputFormat;  // rate, channels
    };

    mutable std::mutex mutex_;
    State state_;
};

template <>
struct EnumNames<SupportTelemetry::Metric> {
    using M = SupportTelemetry::Metric;
    static constexpr std::array<std::pair<M, std::string_view>, 7> entries{{
        {M::protection, "Capture protection setup"},
        {M::captureStart, "Capture start return"},
        {M::captureStop, "Physical microphone teardown"},
        {M::releaseHandling, "Hotkey release queue delay"},
        {M::outputRestore, "Stop to restored output level"},
        {M::firstBuffer, "Capture first audio buffer"},
        {M::hotkeyToLive, "Hotkey to live audio notification"},
    }};
};

template <>
struct EnumNames<SupportTelemetry::Counter> {
    using C = SupportTelemetry::Counter;
    static constexpr std::array<std::pair<C, std::string_view>, 3> entries{{
        {C::captureFailures, "Capture start failures"},
        {C::outputWriteFailures, "Output volume write failures"},
        {C::restored, "Confirmed output restorations"},
    }};
};

}  // namespace quorlane
