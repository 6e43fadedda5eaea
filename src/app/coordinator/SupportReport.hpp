#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/coordinator/SystemAudioActivityMetering.hpp"
#include "appmodel/AppBuildInfo.hpp"
#include "appmodel/AppBundleInfo.hpp"
#include "appmodel/MachineFacts.hpp"
#include "appmodel/Permission.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// The plain-text report the user copies from the About window and sends to support by hand:
// build and machine, feature settings, permissions, engine model states, the audio meter's flags
// and recent timing figures. Never recordings, transcripts, prompts, credentials, service
// addresses, personal paths, device identifiers or the host name.
namespace SupportReport {

inline constexpr std::string_view title = "Quorlane support report \u00B7 format 1";
// The live section when no coordinator can be reached.
inline constexpr std::string_view liveStateUnavailable = "Live state unavailable.";
inline constexpr std::string_view privacyStatement =
    "Privacy: excludes recordings, transcripts, prompts, credentials, service addresses, personal paths, "
    "device identifiers, and raw logs. Nothing is sent automatically.";

struct DetailRow {
    std::string label;
    std::string value;
    bool operator==(const DetailRow&) const = default;
};

// The build-details rows of the About window, in order: "Build number" (only when the build
// number differs from the version), "Built", "Revision", "Configuration", "System",
// "Architecture".
std::vector<DetailRow> details(const AppBuildInfo& build, const AppBundleInfo& bundle, const MachineFacts& machine);

// The whole report: the header block, the live section unchanged, the privacy line; blocks one
// blank line apart, no line feed at the end.
std::string text(const AppBuildInfo& build, const AppBundleInfo& bundle, const MachineFacts& machine,
                 std::string_view liveSection);

// The live section: the feature configuration, the audio meter line and the telemetry section.
std::string liveSection(const Configuration& configuration, const std::map<Permission, bool>& permissions,
                        const std::map<SpeechToTextBackend, ModelStatus>& sttEngineStatuses,
                        const SystemAudioActivitySnapshot& meter, std::string_view telemetryReport);

}  // namespace SupportReport

}  // namespace quorlane
