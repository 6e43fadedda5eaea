#include "appmodel/RegistryAssembly.hpp"

#include <vector>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "models/ReachabilityProbe.hpp"
#include "settings/Configuration.hpp"

namespace quorlane::RegistryAssembly {

ModelDiskSnapshot configure(ModelRegistry& registry, const Configuration& configuration,
                            const std::optional<std::set<FeatureID>>& registeredFeatures,
                            std::shared_ptr<HTTPReachability> reachability, const std::filesystem::path& modelsDirectory,
                            std::stop_token stop) {
    const auto descriptors = registeredFeatures ? ModelCatalog::descriptors(configuration, *registeredFeatures)
                                                : ModelCatalog::descriptors(configuration);
    std::set<std::string> keySet;
    for (const auto& descriptor : descriptors)
        if (descriptor.diskKey) keySet.insert(*descriptor.diskKey);
    const std::vector<std::string> keys(keySet.begin(), keySet.end());
    auto disk = std::make_shared<const ModelDiskSnapshot>(ModelDiskSnapshot::capture(keys, modelsDirectory, stop));

    for (const auto category :
         {BackendCategory::system, BackendCategory::coreML, BackendCategory::mlx, BackendCategory::native})
        registry.setProbe([disk](const ModelDescriptor& descriptor, std::stop_token) { return disk->probe(descriptor); },
                          category);
    const ReachabilityProbe endpoint{std::move(reachability)};
    for (const auto category : {BackendCategory::localAPI, BackendCategory::remoteAPI}) registry.setProbe(endpoint, category);
    registry.replaceCatalog(descriptors);
    return *disk;
}

}  // namespace quorlane::RegistryAssembly
