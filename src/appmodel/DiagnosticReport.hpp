#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "appmodel/FeatureID.hpp"
#include "appmodel/Permission.hpp"
#include "appmodel/PermissionStatus.hpp"
#include "base/ParsedURL.hpp"
#include "models/BackendCategory.hpp"
#include "models/ModelModality.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// What the program can actually do with a configuration: permissions, runnable features, the
// speech backend that really transcribes, which models are on disk, the endpoints, and the
// inconsistencies among them in plain sentences. An immutable value made only by gather().
class DiagnosticReport {
public:
    struct PermissionLine {
        Permission permission;
        bool granted = false;
        bool operator==(const PermissionLine&) const = default;
    };

    struct FeatureLine {
        FeatureID id;
        bool enabled = false;
        std::vector<Permission> missingPermissions;  // sorted by name
        bool isRunnable() const { return enabled && missingPermissions.empty(); }
        bool operator==(const FeatureLine&) const = default;
    };

    // A built-in or on-device model.
    struct ModelLine {
        std::string id;
        std::string displayName;
        ModelModality modality;
        BackendCategory category;
        ModelStatus status;  // ready or notDownloaded
        std::int64_t onDiskBytes = 0;
        std::int64_t expectedBytes = 0;
        bool operator==(const ModelLine&) const = default;
    };

    // A model served by an endpoint.
    struct EndpointLine {
        std::string id;
        ModelModality modality;
        BackendCategory category;  // localAPI or remoteAPI
        // scheme://host[:port]/path: user info, query and fragment can carry credentials and
        // are never kept.
        std::optional<std::string> endpoint;
        bool configured = false;
        // A key sent there would cross the network unencrypted.
        bool keyOverPlaintext = false;
        bool operator==(const EndpointLine&) const = default;
    };

    // One model the configuration uses, as the model catalogue describes it.
    struct CatalogEntry {
        std::string id;
        std::string displayName;
        ModelModality modality = ModelModality::speechToText;
        BackendCategory category = BackendCategory::system;
        std::int64_t expectedBytes = 0;      // 0 for built-in and endpoint entries
        std::optional<ParsedURL> endpoint;   // endpoint entries
        std::optional<std::string> diskKey;  // directory-name key in the models folder
    };

    // `catalogue` is every model the configuration uses, in catalogue order; entries whose
    // feature is not registered are left out. `disk` answers, per disk key, the bytes under the
    // matching directories of the models folder and whether a download there is unfinished; a
    // missing function counts as nothing on disk. Never fails and never logs.
    static DiagnosticReport gather(const Configuration& config, const PermissionStatus& permissions,
                                   const std::set<FeatureID>& registeredFeatures, std::string appVersion,
                                   const std::filesystem::path& modelsDirectory, std::int64_t totalModelBytes,
                                   std::span<const CatalogEntry> catalogue, const SpeechModelDiskProbe& disk);

    const std::string& appVersion() const { return appVersion_; }
    const std::string& modelsDirectory() const { return modelsDirectory_; }
    std::int64_t totalModelBytes() const { return totalModelBytes_; }
    const std::vector<PermissionLine>& permissions() const { return permissions_; }
    const std::vector<FeatureLine>& features() const { return features_; }
    SpeechToTextBackend effectiveSttBackend() const { return effectiveSttBackend_; }
    SpeechToTextBackend selectedSttBackend() const { return selectedSttBackend_; }
    bool hyperMode() const { return hyperMode_; }
    const std::vector<ModelLine>& models() const { return models_; }
    const std::vector<EndpointLine>& endpoints() const { return endpoints_; }
    const std::vector<std::string>& inconsistencies() const { return inconsistencies_; }

    bool operator==(const DiagnosticReport&) const = default;

private:
    DiagnosticReport() = default;

    std::string appVersion_;
    std::string modelsDirectory_;
    std::int64_t totalModelBytes_ = 0;
    std::vector<PermissionLine> permissions_;
    std::vector<FeatureLine> features_;
    SpeechToTextBackend effectiveSttBackend_ = SpeechToTextBackend::appleSpeechAnalyzer;
    SpeechToTextBackend selectedSttBackend_ = SpeechToTextBackend::appleSpeechAnalyzer;
    bool hyperMode_ = false;
    std::vector<ModelLine> models_;
    std::vector<EndpointLine> endpoints_;
    std::vector<std::string> inconsistencies_;
};

}  // namespace quorlane
