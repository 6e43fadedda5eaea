/*
 * Checks the text a person can copy for support: build and machine rows, then a live section, then
 * the privacy note. Machine facts and bundle details are passed in, so most tests use fixed values
 * and can compare whole lines. The live section is built separately from the configuration,
 * permissions, audio meter and telemetry and handed over as finished text. Two tests guard what
 * must stay out: the wording of an audio error and the machine's host name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/coordinator/SupportReport.hpp"
#include "appmodel/SupportConfigurationReport.hpp"

namespace quorlane {
namespace app_unit_SupportReportTests {

MachineFacts fixedMachine() {
    MachineFacts m;
    m.osName = "Debian GNU/Linux";
    m.osVersion = "12";
    m.kernel = "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)";
    m.architecture = "x86_64";
    // The half GiB is there to show the rounding: 24.5 GiB is reported as "24 GiB".
    m.physicalMemoryBytes = (24ULL << 30) + (1ULL << 29);  // 24.5 GiB
    m.logicalProcessors = 8;
    m.lowPowerMode = false;
    m.thermalState = 1;
    return m;
}

// Only the build number varies between tests. The version stays 1.4.0, the value the number is
// compared with.
AppBundleInfo bundle(std::optional<std::string> buildVersion) {
    return AppBundleInfo{std::string("1.4.0"), std::string("Quorlane"), std::move(buildVersion), std::nullopt};
}

// Facts the build does not carry, here its time and configuration, read "Unavailable" instead of
// dropping their rows.
TEST(SupportReportTest, WholeReportWithAFixedMachine) {
    AppBuildInfo build;
    build.revision = "abc1234";
    build.modified = true;

    const std::string report = SupportReport::text(build, bundle(std::string("812")), fixedMachine(), "LIVE");
    EXPECT_EQ(report,
              "Quorlane support report \u00B7 format 1\n"
              "Quorlane 1.4.0\n"
              "Build number: 812\n"
              "Built: Unavailable\n"
              "Revision: abc1234 \u00B7 modified source\n"
              "Configuration: Unavailable\n"
              "System: Debian GNU/Linux 12\n"
              "Architecture: x86_64\n"
              "OS build: Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\n"
              "Memory: 24 GiB; logical processors: 8\n"
              "Low power mode: false; thermal state: 1 (0 nominal, 1 fair, 2 serious, 3 critical)\n"
              "\n"
              "LIVE\n"
              "\n"
              "Privacy: excludes recordings, transcripts, prompts, credentials, service addresses, personal paths, "
              "device identifiers, and raw logs. Nothing is sent automatically.");
}

TEST(SupportReportTest, BuildNumberOnlyWhenItDiffersFromTheVersion) {
    AppBuildInfo build;
    build.configuration = "";  // an empty configuration is shown as it is
    MachineFacts machine = fixedMachine();
    // Without a version the system row is the bare name, with no space left at its end.
    machine.osVersion.reset();

    // No number and a number equal to the version both leave out the build number row. Were it
    // present, it would come before "Built" and shift every index below.
    for (const auto& number : {std::optional<std::string>(), std::optional<std::string>("1.4.0")}) {
        const auto rows = SupportReport::details(build, bundle(number), machine);
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[0].label, "Built");
        EXPECT_EQ(rows[2], (SupportReport::DetailRow{"Configuration", ""}));
        EXPECT_EQ(rows[3], (SupportReport::DetailRow{"System", "Debian GNU/Linux"}));
    }
}

TEST(SupportReportTest, WithoutACoordinatorTheLiveSectionIsOneLine) {
    const auto report = SupportReport::text({}, bundle(std::nullopt), fixedMachine(), SupportReport::liveStateUnavailable);
    // The search starts at the end of the thermal line, so it also proves the single blank line on
    // each side of the live text.
    EXPECT_NE(report.find("critical)\n\nLive state unavailable.\n\nPrivacy: "), std::string::npos);
    EXPECT_NE(report.back(), '\n');
}

TEST(SupportReportTest, LiveSectionJoinsItsBlocksWithOneBlankLine) {
    Configuration configuration;
    SystemAudioActivitySnapshot meter;
    meter.running = true;
    meter.lastErrorDescription = "device unplugged";
    const std::map<Permission, bool> grants{{Permission::accessibility, true}};
    const auto live = SupportReport::liveSection(configuration, grants, {}, meter, "TELEMETRY");
    // The expected text calls the configuration report itself, so this test fails only over the
    // joining and the meter line, not over that report's wording.
    EXPECT_EQ(live, SupportConfigurationReport::make(configuration, grants, {}) +
                        "\n\nAudio meter: requested=false, running=true, has samples=false, has error=true\n\nTELEMETRY");
    // The meter's error is reduced to has error=true, since its description could name a device.
    EXPECT_EQ(live.find("device unplugged"), std::string::npos);
}

TEST(SupportReportTest, TheRunningMachineIsDescribedWithoutItsHostName) {
    const auto machine = MachineFacts::current();
    EXPECT_FALSE(machine.architecture.empty());
    EXPECT_GT(machine.logicalProcessors, 0u);
    EXPECT_GT(machine.physicalMemoryBytes, 0u);

    // The array starts zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even if it was cut short.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string hostName(host);
    // A host name that is also a word of the report's own text or of the system's name proves
    // nothing either way.
    MachineFacts anonymous;
    // The kernel text is deliberately not copied. A host name that turns up only there still fails
    // the test instead of skipping it.
    anonymous.osName = machine.osName;
    anonymous.osVersion = machine.osVersion;
    anonymous.architecture = machine.architecture;
    if (hostName.empty() ||
        SupportReport::text({}, bundle(std::nullopt), anonymous, "live").find(hostName) != std::string::npos)
        GTEST_SKIP() << "host name too generic to look for";
    const auto report = SupportReport::text({}, bundle(std::nullopt), machine, "live");
    EXPECT_EQ(report.find(hostName), std::string::npos);
}

TEST(SupportReportTest, PowerAndThermalStateAreNumbersOrUnknown) {
    MachineFacts machine = fixedMachine();
    // Captures the machine by reference, so each call reports the values set just before it.
    const auto line = [&] {
        const auto report = SupportReport::text({}, bundle(std::nullopt), machine, "LIVE");
        const auto start = report.find("Low power mode: ");
        return report.substr(start, report.find('\n', start) - start);
    };
    machine.lowPowerMode = true;
    machine.thermalState = 3;
    EXPECT_EQ(line(), "Low power mode: true; thermal state: 3 (0 nominal, 1 fair, 2 serious, 3 critical)");
    // An unset value reads "unknown", which keeps it apart from false and from 0, the nominal
    // state.
    machine.lowPowerMode.reset();
    machine.thermalState.reset();
    EXPECT_EQ(line(), "Low power mode: unknown; thermal state: unknown (0 nominal, 1 fair, 2 serious, 3 critical)");
}

}  // namespace
using namespace app_unit_SupportReportTests;
}  // namespace quorlane
