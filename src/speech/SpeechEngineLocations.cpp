/*
 * Works out where engine files go: standard() gathers the two folders and rerooted() maps a
 * default path by its text alone, without looking at the disk.
 */
#include "speech/SpeechEngineLocations.hpp"

#include <string>

#include "base/XdgDirectories.hpp"
#include "models/ModelStorage.hpp"

namespace quorlane {

SpeechEngineLocations SpeechEngineLocations::standard() {
    return {ModelStorage::directory(), XdgDirectories::dataHome()};
}

std::filesystem::path SpeechEngineLocations::rerooted(const std::filesystem::path& runtimeDefault) const {
    if (!userDataDirectory) return runtimeDefault;
    const std::string root = runtimeDefault.string();
    const std::string data = userDataDirectory->string();
    if (data.empty() || root.compare(0, data.size(), data) != 0) return runtimeDefault;
    std::string rest = root.substr(data.size());
    // With its leading slash the rest would be an absolute path, and joining it would discard
    // modelsDirectory.
    const auto start = rest.find_first_not_of('/');
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    return modelsDirectory / rest;
}

}  // namespace quorlane
