/*
 * Supplies the version and name with fallbacks, and builds the licence list in stages from the
 * foundation up, returning early once an edition marker in the name says the rest does not apply.
 */
#include "appmodel/AppIdentity.hpp"

namespace quorlane::AppIdentity {

std::string version(const AppBundleInfo& info) { return info.shortVersion.value_or("dev"); }

std::string displayName(const AppBundleInfo& info) { return info.name.value_or("Quorlane"); }

std::vector<ThirdPartyLicense> bundledLicenses(std::string_view name) {
    auto rows = ThirdPartyLicenseCatalog::foundation();
    auto append = [&rows](const std::vector<ThirdPartyLicense>& more) { rows.insert(rows.end(), more.begin(), more.end()); };
    // Tested first, so this marker wins if a name holds several. A marker counts anywhere in the
    // name, not just at its end.
    if (name.find(windowManagementEditionMarker) != std::string_view::npos) return rows;
    append(ThirdPartyLicenseCatalog::asr());
    if (name.find(speechRecognitionEditionMarker) != std::string_view::npos ||
        name.find(textRecognitionEditionMarker) != std::string_view::npos)
        return rows;
    append(ThirdPartyLicenseCatalog::onDeviceInference());
    return rows;
}

std::vector<ThirdPartyLicense> bundledLicenses() { return bundledLicenses(displayName()); }

}  // namespace quorlane::AppIdentity
