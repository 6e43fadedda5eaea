#include "appmodel/AppIdentity.hpp"

namespace quorlane::AppIdentity {

std::string version(const AppBundleInfo& info) { return info.shortVersion.value_or("dev"); }

std::string displayName(const AppBundleInfo& info) { return info.name.value_or("Quorlane"); }

std::vector<ThirdPartyLicense> bundledLicenses(std::string_view name) {
    if (name.find(windowManagementEditionMarker) != std::string_view::npos) return {};
    const auto& asr = ThirdPartyLicenseCatalog::asr();
    if (name.find(speechRecognitionEditionMarker) != std::string_view::npos ||
        name.find(textRecognitionEditionMarker) != std::string_view::npos)
        return asr;
    auto rows = asr;
    const auto& inference = ThirdPartyLicenseCatalog::onDeviceInference();
    rows.insert(rows.end(), inference.begin(), inference.end());
    return rows;
}

std::vector<ThirdPartyLicense> bundledLicenses() { return bundledLicenses(displayName()); }

}  // namespace quorlane::AppIdentity
