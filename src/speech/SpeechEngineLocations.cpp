#include "speech/SpeechEngineLocations.hpp"

#include <string>

#include "models/ModelStorage.hpp"

namespace quorlane {

SpeechEngineLocations SpeechEngineLocations::standard() {
    // The models folder is <data home>/quorlane/models, so the data home is two levels up.
    auto models = ModelStorage::directory();
    return {models, models.parent_path().parent_path()};
}

std::filesystem::path SpeechEngineLocations::rerooted(const std::filesystem::path& runtimeDefault) const {
    if (!userDataDirectory) return runtimeDefault;
    const std::string root = runtimeDefault.string();
    const std::string data = userDataDirectory->string();
    if (data.empty() || root.compare(0, data.size(), data) != 0) return runtimeDefault;
    std::string rest = root.substr(data.size());
    const auto start = rest.find_first_not_of('/');
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    return modelsDirectory / rest;
}

}  // namespace quorlane
