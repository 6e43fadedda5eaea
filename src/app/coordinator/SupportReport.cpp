/*
 * Builds the support report as plain text from values the caller passes in. The caller first makes
 * the live section from settings, permissions, engine statuses and the audio meter, then passes it
 * to the function that wraps it between the header and the privacy line. Keeping the two apart
 * lets the header be built with a substitute text when there is no live state.
 */
#include "app/coordinator/SupportReport.hpp"

#include <fmt/format.h>

#include "appmodel/AppIdentity.hpp"
#include "appmodel/SupportConfigurationReport.hpp"

namespace quorlane {

std::vector<SupportReport::DetailRow> SupportReport::details(const AppBuildInfo& build, const AppBundleInfo& bundle,
                                                             const MachineFacts& machine) {
    std::vector<DetailRow> rows;
    // The row appears only when it adds something: a missing build number, or one equal to the
    // version, is left out.
    if (bundle.buildVersion && *bundle.buildVersion != AppIdentity::version(bundle))
        rows.push_back({"Build number", *bundle.buildVersion});
    rows.push_back({"Built", build.buildDateDescription()});
    rows.push_back({"Revision", build.revisionDescription()});
    rows.push_back({"Configuration", build.configuration.value_or("Unavailable")});
    rows.push_back({"System", machine.systemDescription()});
    rows.push_back({"Architecture", machine.architecture});
    return rows;
}

std::string SupportReport::text(const AppBuildInfo& build, const AppBundleInfo& bundle, const MachineFacts& machine,
                                std::string_view liveSection) {
    std::string out(title);
    out += "\n" + AppIdentity::displayName(bundle) + " " + AppIdentity::version(bundle);
    // Takes the rows from details(), so the report and the build-details list cannot differ in
    // labels or values.
    for (const auto& row : details(build, bundle, machine)) out += "\n" + row.label + ": " + row.value;
    out += "\nOS build: " + machine.kernel;
    // The shift by 30 divides by 2^30 and drops the remainder: 17179869184 bytes gives 16, one
    // byte less gives 15.
    out += fmt::format("\nMemory: {} GiB; logical processors: {}", machine.physicalMemoryBytes >> 30,
                       machine.logicalProcessors);
    // Both readings are optional, and an absent one prints as "unknown", which keeps it distinct
    // from false or 0.
    out += fmt::format("\nLow power mode: {}; thermal state: {} (0 nominal, 1 fair, 2 serious, 3 critical)",
                       machine.lowPowerMode ? (*machine.lowPowerMode ? "true" : "false") : "unknown",
                       machine.thermalState ? std::to_string(*machine.thermalState) : std::string("unknown"));
    out += "\n\n";
    out += liveSection;
    out += "\n\n";
    out += privacyStatement;
    return out;
}

std::string SupportReport::liveSection(const Configuration& configuration,
                                       const std::map<Permission, bool>& permissions,
                                       const std::map<SpeechToTextBackend, ModelStatus>& sttEngineStatuses,
                                       const SystemAudioActivitySnapshot& meter, std::string_view telemetryReport) {
    std::string out = SupportConfigurationReport::make(configuration, permissions, sttEngineStatuses);
    // Only whether a sample time and an error exist is printed; the error's own text stays out of
    // the report.
    out += fmt::format("\n\nAudio meter: requested={}, running={}, has samples={}, has error={}", meter.wantsRunning,
                       meter.running, meter.lastSampleAt.has_value(), meter.lastErrorDescription.has_value());
    out += "\n\n";
    out += telemetryReport;
    return out;
}

}  // namespace quorlane
