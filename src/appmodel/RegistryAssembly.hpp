#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>

#include "appmodel/FeatureID.hpp"
#include "models/HTTPReachability.hpp"
#include "models/ModelDiskSnapshot.hpp"
#include "models/ModelRegistry.hpp"

namespace quorlane {

struct Configuration;

// Readies a model registry for one probing pass over one configuration: its catalogue entries,
// one scan of the models directory, and a probe for every backend category (the scan for the
// on-device ones, endpoint reachability for the API ones).
namespace RegistryAssembly {

// Per-probe limit of the registries this builds.
inline constexpr std::chrono::duration<double> probeTimeout{2.0};

// Fills `registry` and answers the disk scan its on-device probes read. Without a feature set
// the catalogue of every feature is registered. Blocking (the scan reads the disk).
ModelDiskSnapshot configure(ModelRegistry& registry, const Configuration& configuration,
                            const std::optional<std::set<FeatureID>>& registeredFeatures,
                            std::shared_ptr<HTTPReachability> reachability, const std::filesystem::path& modelsDirectory,
                            std::stop_token stop = {});

// One look at the models folder for these disk keys; none when the folder does not answer.
using DiskCapture = std::function<std::optional<ModelDiskSnapshot>(std::span<const std::string> keys)>;

// The same over a look that may not answer: then every row whose model lies in the models folder
// reads unknown (never "not downloaded"), and none is answered.
std::optional<ModelDiskSnapshot> configure(ModelRegistry& registry, const Configuration& configuration,
                                           const std::optional<std::set<FeatureID>>& registeredFeatures,
                                           std::shared_ptr<HTTPReachability> reachability, const DiskCapture& captureDisk);

}  // namespace RegistryAssembly

}  // namespace quorlane
