/*
 * Prepares a model registry for one configuration: it gathers the descriptors, captures the disk
 * state of their keys once, sets a probe per backend category and then replaces the catalog. The
 * on-device probes share that one snapshot, while the API categories use the reachability object.
 * The directory overload wraps its folder in a capture callback and hands over to the other.
 */
#include "appmodel/RegistryAssembly.hpp"

#include <utility>
#include <vector>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "models/ReachabilityProbe.hpp"
#include "settings/Configuration.hpp"

namespace quorlane::RegistryAssembly {

ModelDiskSnapshot configure(ModelRegistry& registry, const Configuration& configuration,
                            const std::optional<std::set<FeatureID>>& registeredFeatures,
                            std::shared_ptr<HTTPReachability> reachability, const std::filesystem::path& modelsDirectory,
                            std::stop_token stop) {
    // Holds references to the parameters, which works because the callback runs before this call
    // returns. It always yields a value, so the dereference below is valid.
    const DiskCapture capture = [&modelsDirectory, &stop](std::span<const std::string> keys) {
        return std::optional(ModelDiskSnapshot::capture(keys, modelsDirectory, stop));
    };
    return *configure(registry, configuration, registeredFeatures, std::move(reachability), capture);
}

std::optional<ModelDiskSnapshot> configure(ModelRegistry& registry, const Configuration& configuration,
                                           const std::optional<std::set<FeatureID>>& registeredFeatures,
                                           std::shared_ptr<HTTPReachability> reachability, const DiskCapture& captureDisk) {
    const auto descriptors = registeredFeatures ? ModelCatalog::descriptors(configuration, *registeredFeatures)
                                                : ModelCatalog::descriptors(configuration);
    // A set, so models that share a disk key have it captured once.
    std::set<std::string> keySet;
    for (const auto& descriptor : descriptors)
        if (descriptor.diskKey) keySet.insert(*descriptor.diskKey);
    const std::vector<std::string> keys(keySet.begin(), keySet.end());
    auto captured = captureDisk(keys);
    // Shared ownership keeps one unchanging snapshot alive in the probes after this function
    // returns; null records that the capture gave nothing.
    auto disk = captured ? std::make_shared<const ModelDiskSnapshot>(*captured) : nullptr;

    for (const auto category :
         {BackendCategory::system, BackendCategory::coreML, BackendCategory::mlx, BackendCategory::native})
        registry.setProbe(
            [disk](const ModelDescriptor& descriptor, std::stop_token) {
                if (disk) return disk->probe(descriptor);
                // The models folder does not answer: what lies there is unknown, not missing.
                const bool onDisk = descriptor.category != BackendCategory::system && descriptor.diskKey &&
                                    !descriptor.diskKey->empty();
                // System models and those without a disk key do not depend on the folder, so an
                // empty snapshot can answer for them.
                return onDisk ? ModelInfo{descriptor, ModelStatus::unknown(), 0} : ModelDiskSnapshot{}.probe(descriptor);
            },
            category);
    const ReachabilityProbe endpoint{std::move(reachability)};
    for (const auto category : {BackendCategory::localAPI, BackendCategory::remoteAPI}) registry.setProbe(endpoint, category);
    // Comes last, so the new catalog enters the registry with its probes already in place.
    registry.replaceCatalog(descriptors);
    return captured;
}

}  // namespace quorlane::RegistryAssembly
