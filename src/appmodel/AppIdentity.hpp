#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "appmodel/AppBundleInfo.hpp"
#include "appmodel/ThirdPartyLicense.hpp"

namespace quorlane {

// Who the running application is: version, display name and the packages this edition
// acknowledges. Reads the values the build compiled in; the overloads take them explicitly.
namespace AppIdentity {

// Edition markers, appended to the display name ("Quorlane (Dictation)").
inline constexpr std::string_view windowManagementEditionMarker = "(Snap)";
inline constexpr std::string_view speechRecognitionEditionMarker = "(Dictation)";
inline constexpr std::string_view textRecognitionEditionMarker = "(OCR)";
inline constexpr std::string_view visionModelEditionMarker = "(Vision)";
inline constexpr std::string_view agentEditionMarker = "(Agent)";

// The short version, or "dev".
std::string version(const AppBundleInfo& info = AppBundleInfo::main());
// The name, or "Quorlane".
std::string displayName(const AppBundleInfo& info = AppBundleInfo::main());

// Every edition acknowledges the foundation libraries; the window-management edition only
// those, the speech- and text-recognition editions also the recognition engines, every other
// name also the on-device inference runtimes.
std::vector<ThirdPartyLicense> bundledLicenses(std::string_view displayName);
std::vector<ThirdPartyLicense> bundledLicenses();

}  // namespace AppIdentity

}  // namespace quorlane
