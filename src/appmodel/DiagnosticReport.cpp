#include "appmodel/DiagnosticReport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/EnumNames.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

namespace {

template <NamedEnum E>
void sortByName(std::vector<E>& values) {
    std::sort(values.begin(), values.end(), [](E a, E b) { return enumName(a) < enumName(b); });
}

// The feature whose registration brings a model of this modality into use.
FeatureID owningFeature(ModelModality modality) {
    switch (modality) {
        case ModelModality::speechToText:
        case ModelModality::transcriptProcessing: return FeatureID::speechToText;
        case ModelModality::vision: return FeatureID::windowSearch;
        case ModelModality::planner:
        case ModelModality::grounding: return FeatureID::agent;
    }
    std::unreachable();
}

bool isFeatureEnabled(FeatureID feature, const Configuration& config) {
    switch (feature) {
        case FeatureID::windowManager: return true;
        case FeatureID::speechToText: return config.speechToText.enabled;
        case FeatureID::windowSearch: return config.windowSearch.enabled;
        case FeatureID::agent: return config.agent.enabled;
    }
    std::unreachable();
}

// "512 B", "1.5 KB", ... "3.0 TB": at most four divisions by 1024.
std::string humanSize(std::int64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr std::array units{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

// Half the expected download, cut toward zero: the least that counts as a whole model.
std::int64_t completenessThreshold(std::int64_t expectedBytes) {
    return static_cast<std::int64_t>(static_cast<double>(expectedBytes) / 2.0);
}

DiagnosticReport::EndpointLine endpointLine(const DiagnosticReport::CatalogEntry& entry) {
    DiagnosticReport::EndpointLine line{entry.id, entry.modality, entry.category, std::nullopt, false, false};
    if (entry.endpoint) {
        line.endpoint = entry.endpoint->redacted();
        line.configured = true;
        line.keyOverPlaintext = entry.endpoint->scheme == "http" && !APIEndpointConfig::isLoopbackHost(*entry.endpoint);
    }
    return line;
}

DiagnosticReport::ModelLine modelLine(const DiagnosticReport::CatalogEntry& entry, const SpeechModelDiskProbe& disk) {
    DiagnosticReport::ModelLine line{
        entry.id, entry.displayName, entry.modality, entry.category, ModelStatus::notDownloaded(), 0, entry.expectedBytes};
    if (entry.category == BackendCategory::system) {
        line.status = ModelStatus::ready();
        return line;
    }
    if (!entry.diskKey || entry.diskKey->empty()) return line;
    const auto& key = *entry.diskKey;
    line.onDiskBytes = disk.sizeBytes ? disk.sizeBytes(key) : 0;
    if (disk.hasIncompleteBlob && disk.hasIncompleteBlob(key)) return line;
    const bool complete = entry.expectedBytes <= 0 ? line.onDiskBytes > 0
                                                   : line.onDiskBytes >= completenessThreshold(entry.expectedBytes);
    if (complete) line.status = ModelStatus::ready();
    return line;
}

}  // namespace

DiagnosticReport DiagnosticReport::gather(const Configuration& config, const PermissionStatus& permissions,
                                          const std::set<FeatureID>& registeredFeatures, std::string appVersion,
                                          const std::filesystem::path& modelsDirectory, std::int64_t totalModelBytes,
                                          std::span<const CatalogEntry> catalogue, const SpeechModelDiskProbe& disk) {
    DiagnosticReport report;
    report.appVersion_ = std::move(appVersion);
    report.modelsDirectory_ = modelsDirectory.string();
    report.totalModelBytes_ = totalModelBytes;

    const auto permissionCases = allCases<Permission>();
    std::vector<Permission> allPermissions(permissionCases.begin(), permissionCases.end());
    sortByName(allPermissions);
    for (const auto permission : allPermissions)
        report.permissions_.push_back({permission, permissions.isGranted(permission)});

    std::vector<FeatureID> features;
    for (const auto feature : allCases<FeatureID>())
        if (registeredFeatures.contains(feature)) features.push_back(feature);
    sortByName(features);
    for (const auto feature : features) {
        std::vector<Permission> missing;
        for (const auto permission : requiredPermissions(feature))
            if (!permissions.isGranted(permission)) missing.push_back(permission);
        sortByName(missing);
        report.features_.push_back({feature, isFeatureEnabled(feature, config), std::move(missing)});
    }

    for (const auto& entry : catalogue) {
        if (!registeredFeatures.contains(owningFeature(entry.modality))) continue;
        if (entry.category == BackendCategory::localAPI || entry.category == BackendCategory::remoteAPI)
            report.endpoints_.push_back(endpointLine(entry));
        else
            report.models_.push_back(modelLine(entry, disk));
    }

    report.selectedSttBackend_ = config.speechToText.backend;
    report.effectiveSttBackend_ = config.speechToText.effectiveBackend();
    report.hyperMode_ = config.speechToText.hyperMode;

    for (const auto& model : report.models_) {
        if (model.onDiskBytes <= 0 || model.status != ModelStatus::notDownloaded()) continue;
        report.inconsistencies_.push_back("partial download: " + model.displayName + " has " +
                                          humanSize(model.onDiskBytes) + " on disk but " +
                                          "fails the completeness gate (expected \u2265 " +
                                          humanSize(completenessThreshold(model.expectedBytes)) + ") " +
                                          "\u2014 it will re-download on next use");
    }
    if (report.effectiveSttBackend_ != report.selectedSttBackend_) {
        report.inconsistencies_.push_back("STT: selected " + std::string(enumName(report.selectedSttBackend_)) +
                                          " is not usable " +
                                          "(API endpoint not configured) \u2192 actually transcribes with " +
                                          std::string(enumName(report.effectiveSttBackend_)));
    }
    return report;
}

}  // namespace quorlane
