/*
 * Gathers a snapshot of permissions, features, models and endpoints, then compares them to explain
 * surprising behaviour. Each catalogue entry of a registered feature becomes either an endpoint
 * line, built from its address alone, or a model line, built by asking the disk probe. The
 * inconsistency sentences come last because they are drawn from the finished model lines and the
 * two speech backends. Lists of permissions and features are sorted by name, so their order does
 * not depend on how the enums are declared.
 */
#include "appmodel/DiagnosticReport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "base/EnumNames.hpp"
#include "models/ModelStorage.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

namespace {

template <NamedEnum E>
void sortByName(std::vector<E>& values) {
    std::sort(values.begin(), values.end(), [](E a, E b) { return enumName(a) < enumName(b); });
}

bool isFeatureEnabled(FeatureID feature, const Configuration& config) {
    switch (feature) {
        // The window manager has no switch of its own in the configuration, so it always counts as
        // enabled.
        case FeatureID::windowManager: return true;
        case FeatureID::speechToText: return config.speechToText.enabled;
        case FeatureID::windowSearch: return config.windowSearch.enabled;
        case FeatureID::agent: return config.agent.enabled;
    }
    std::unreachable();
}

// Half the expected download, cut toward zero: the least that counts as a whole model.
std::int64_t completenessThreshold(std::int64_t expectedBytes) {
    // For example, 1001 expected bytes give 500.5, cut to 500.
    return static_cast<std::int64_t>(static_cast<double>(expectedBytes) / 2.0);
}

DiagnosticReport::EndpointLine endpointLine(const DiagnosticReport::CatalogEntry& entry) {
    DiagnosticReport::EndpointLine line{entry.id, entry.modality, entry.category, std::nullopt, false, false};
    if (entry.endpoint) {
        // Only the redacted form is stored, so credentials in the address do not reach the report.
        line.endpoint = entry.endpoint->redacted();
        line.configured = true;
        // Plain http to a loopback host is not flagged, since that traffic stays on the machine.
        // The flag looks at the address only, not at whether a key is set.
        line.keyOverPlaintext = entry.endpoint->scheme == "http" && !APIEndpointConfig::isLoopbackHost(*entry.endpoint);
    }
    return line;
}

DiagnosticReport::ModelLine modelLine(const DiagnosticReport::CatalogEntry& entry, const SpeechModelDiskProbe& disk) {
    // Starts as not downloaded with zero bytes, so each early return below leaves that answer
    // unless it sets another.
    DiagnosticReport::ModelLine line{
        entry.id, entry.displayName, entry.modality, entry.category, ModelStatus::notDownloaded(), 0, entry.expectedBytes};
    // Built-in models have nothing to download, so they are ready without asking the disk.
    if (entry.category == BackendCategory::system) {
        line.status = ModelStatus::ready();
        return line;
    }
    if (!entry.diskKey || entry.diskKey->empty()) return line;
    const auto& key = *entry.diskKey;
    // The size is taken before the unfinished-download check, so a partial model keeps its byte
    // count; gather() needs it to report the partial download.
    line.onDiskBytes = disk.sizeBytes ? disk.sizeBytes(key) : 0;
    // An unfinished download overrides the size: 900 of 1000 expected bytes would pass the
    // threshold, yet the model stays not downloaded.
    if (disk.hasIncompleteBlob && disk.hasIncompleteBlob(key)) return line;
    // With 1000 bytes expected, 500 on disk pass and 499 do not. When the expected size is
    // unknown, given as zero or less, a single byte is enough.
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
    // Walks the known features rather than the registered set, then sorts by name, as the set is
    // ordered by enum value.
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
        // Skipped before the disk is probed, so models of unregistered features cost no lookup and
        // cause no inconsistency.
        if (!registeredFeatures.contains(ModelCatalog::owningFeature(entry.modality))) continue;
        if (entry.category == BackendCategory::localAPI || entry.category == BackendCategory::remoteAPI)
            report.endpoints_.push_back(endpointLine(entry));
        else
            report.models_.push_back(modelLine(entry, disk));
    }

    report.selectedSttBackend_ = config.speechToText.backend;
    report.effectiveSttBackend_ = config.speechToText.effectiveBackend();
    report.hyperMode_ = config.speechToText.hyperMode;

    // Must follow the catalogue loop that fills models_. A model with 300 of 1000 expected bytes
    // is reported here with a threshold of 500; one with nothing on disk is simply not downloaded
    // and gets no sentence.
    for (const auto& model : report.models_) {
        if (model.onDiskBytes <= 0 || model.status != ModelStatus::notDownloaded()) continue;
        report.inconsistencies_.push_back("partial download: " + model.displayName + " has " +
                                          ModelStorage::humanSize(model.onDiskBytes) + " on disk but " +
                                          "fails the completeness gate (expected \u2265 " +
                                          ModelStorage::humanSize(completenessThreshold(model.expectedBytes)) + ") " +
                                          "\u2014 it will re-download on next use");
    }
    // The backends differ when effectiveBackend() falls back from the chosen one, so the sentence
    // names both.
    if (report.effectiveSttBackend_ != report.selectedSttBackend_) {
        report.inconsistencies_.push_back("STT: selected " + std::string(enumName(report.selectedSttBackend_)) +
                                          " is not usable " +
                                          "(API endpoint not configured) \u2192 actually transcribes with " +
                                          std::string(enumName(report.effectiveSttBackend_)));
    }
    return report;
}

}  // namespace quorlane
