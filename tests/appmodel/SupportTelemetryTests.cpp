#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "appmodel/SupportTelemetry.hpp"

namespace quorlane {
namespace appmodel_SupportTelemetryTests {

using Metric = SupportTelemetry::Metric;
using Counter = SupportTelemetry::Counter;

// The report line of one metric.
std::string lineOf(const SupportTelemetry& telemetry, Metric metric) {
    const auto report = telemetry.report();
    const auto label = std::string(enumName(metric)) + ": ";
    const auto at = report.find("\n" + label);
    if (at == std::string::npos) return {};
    const auto end = report.find('\n', at + 1);
    return report.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

TEST(SupportTelemetry, FreshInstanceReportsNothingMeasured) {
    SupportTelemetry telemetry;
    EXPECT_EQ(telemetry.report(),
              "Recent performance (up to 32 samples per metric, this process only)\n"
              "Capture protection setup: not measured\n"
              "Capture start return: not measured\n"
              "Physical microphone teardown: not measured\n"
              "Hotkey release queue delay: not measured\n"
              "Stop to restored output level: not measured\n"
              "Capture first audio buffer: not measured\n"
              "Hotkey to live audio notification: not measured\n"
              "Percentiles describe retained samples; they are not a performance guarantee.\n"
              "Capture start failures: 0\n"
              "Output volume write failures: 0\n"
              "Confirmed output restorations: 0\n"
              "Output restoration pending: false");
}

TEST(SupportTelemetry, FullReport) {
    SupportTelemetry telemetry;
    telemetry.record(Metric::captureStart, 5);
    telemetry.record(Metric::captureStart, 1);
    telemetry.record(Metric::captureStart, 3);
    telemetry.record(Metric::hotkeyToLive, 12.34);
    telemetry.increment(Counter::restored);
    telemetry.increment(Counter::restored);
    telemetry.increment(Counter::captureFailures);
    telemetry.setRestorationPending(true);
    telemetry.recordInputFormat(48000.0, 1);
    EXPECT_EQ(telemetry.report(),
              "Recent performance (up to 32 samples per metric, this process only)\n"
              "Capture protection setup: not measured\n"
              "Capture start return: n=3, p50=3.0 ms, p95=5.0 ms, max=5.0 ms\n"
              "Physical microphone teardown: not measured\n"
              "Hotkey release queue delay: not measured\n"
              "Stop to restored output level: not measured\n"
              "Capture first audio buffer: not measured\n"
              "Hotkey to live audio notification: n=1, p50=12.3 ms, p95=12.3 ms, max=12.3 ms\n"
              "Percentiles describe retained samples; they are not a performance guarantee.\n"
              "Capture start failures: 1\n"
              "Output volume write failures: 0\n"
              "Confirmed output restorations: 2\n"
              "Output restoration pending: true\n"
              "Last input format: 48000 Hz, 1 channel(s)");
}

TEST(SupportTelemetry, KeepsTheNewest32SamplesOfAMetric) {
    SupportTelemetry telemetry;
    for (int i = 1; i <= 40; ++i) telemetry.record(Metric::firstBuffer, i);
    // Samples 9...40 remain: p50 = s[15] = 24, p95 = s[30] = 39.
    EXPECT_EQ(lineOf(telemetry, Metric::firstBuffer),
              "Capture first audio buffer: n=32, p50=24.0 ms, p95=39.0 ms, max=40.0 ms");
}

TEST(SupportTelemetry, PercentileIndices) {
    struct Case {
        int n;
        const char* line;
    };
    // Samples 1...n recorded in reverse, so sorting matters.
    const Case cases[] = {
        {1, "Capture protection setup: n=1, p50=1.0 ms, p95=1.0 ms, max=1.0 ms"},
        {2, "Capture protection setup: n=2, p50=1.0 ms, p95=2.0 ms, max=2.0 ms"},
        {20, "Capture protection setup: n=20, p50=10.0 ms, p95=19.0 ms, max=20.0 ms"},
        {32, "Capture protection setup: n=32, p50=16.0 ms, p95=31.0 ms, max=32.0 ms"},
    };
    for (const auto& c : cases) {
        SupportTelemetry telemetry;
        for (int i = c.n; i >= 1; --i) telemetry.record(Metric::protection, i);
        EXPECT_EQ(lineOf(telemetry, Metric::protection), c.line) << c.n;
    }
}

TEST(SupportTelemetry, IgnoresInvalidSamplesButKeepsZero) {
    SupportTelemetry telemetry;
    for (const double invalid : {-0.001, -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity(), std::nan("")})
        telemetry.record(Metric::captureStop, invalid);
    EXPECT_EQ(lineOf(telemetry, Metric::captureStop), "Physical microphone teardown: not measured");
    telemetry.record(Metric::captureStop, -0.0);
    telemetry.record(Metric::captureStop, 0.0);
    EXPECT_EQ(lineOf(telemetry, Metric::captureStop),
              "Physical microphone teardown: n=2, p50=0.0 ms, p95=0.0 ms, max=0.0 ms");
}

TEST(SupportTelemetry, InvalidInputFormatKeepsThePreviousOne) {
    SupportTelemetry telemetry;
    telemetry.recordInputFormat(0.0, 2);
    EXPECT_EQ(telemetry.report().find("Last input format"), std::string::npos);
    telemetry.recordInputFormat(44100.9, 2);
    telemetry.recordInputFormat(0.0, 1);
    telemetry.recordInputFormat(48000.0, 0);
    telemetry.recordInputFormat(std::numeric_limits<double>::infinity(), 1);
    telemetry.recordInputFormat(std::nan(""), 1);
    const auto report = telemetry.report();
    EXPECT_TRUE(report.ends_with("\nLast input format: 44100 Hz, 2 channel(s)")) << report;
    // A rate no integer holds still prints.
    telemetry.recordInputFormat(1e19, 1);
    EXPECT_TRUE(telemetry.report().ends_with("\nLast input format: 10000000000000000000 Hz, 1 channel(s)"));
}

TEST(SupportTelemetry, RestorationPendingTakesTheLastValue) {
    SupportTelemetry telemetry;
    telemetry.setRestorationPending(true);
    telemetry.setRestorationPending(false);
    EXPECT_TRUE(telemetry.report().ends_with("Output restoration pending: false"));
}

TEST(SupportTelemetry, WritersOnSeveralThreads) {
    SupportTelemetry telemetry;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                telemetry.record(Metric::releaseHandling, i % 7);
                telemetry.increment(Counter::outputWriteFailures);
            }
        });
    }
    for (int i = 0; i < 50; ++i) (void)telemetry.report();
    for (auto& w : writers) w.join();
    EXPECT_NE(telemetry.report().find("\nOutput volume write failures: 4000\n"), std::string::npos);
    EXPECT_TRUE(lineOf(telemetry, Metric::releaseHandling).starts_with("Hotkey release queue delay: n=32,"));
}

TEST(SupportTelemetry, LabelsReadBack) {
    EXPECT_EQ(enumFromName<Metric>("Capture start return"), Metric::captureStart);
    EXPECT_EQ(enumFromName<Metric>("capture start return"), std::nullopt);
    EXPECT_EQ(enumFromName<Counter>("Confirmed output restorations"), Counter::restored);
    EXPECT_EQ(allCases<Metric>().size(), 7u);
    EXPECT_EQ(&SupportTelemetry::shared(), &SupportTelemetry::shared());
}

}  // namespace
using namespace appmodel_SupportTelemetryTests;
}  // namespace quorlane
