/*
 * Builds and splits prefixed model ids, reduces repository ids to short keys, and sorts API
 * endpoints into local or remote, all without shared state.
 */
#include "models/ModelCatalog.hpp"

#include "net/APIEndpointConfig.hpp"

namespace quorlane {

std::string ModelCatalog::transcriptModelID(std::string_view repoID) {
    return std::string(transcriptMLXPrefix) + std::string(repoID);
}

std::string ModelCatalog::plannerModelID(std::string_view repoID) {
    return std::string(plannerMLXPrefix) + std::string(repoID);
}

std::optional<std::string> ModelCatalog::transcriptRepoID(std::string_view modelID) {
    if (!modelID.starts_with(transcriptMLXPrefix)) return std::nullopt;
    return std::string(modelID.substr(transcriptMLXPrefix.size()));
}

// The bare id "planner.mlx" lacks the prefix's colon, so it yields none rather than an empty
// repository.
std::optional<std::string> ModelCatalog::plannerRepoID(std::string_view modelID) {
    if (!modelID.starts_with(plannerMLXPrefix)) return std::nullopt;
    return std::string(modelID.substr(plannerMLXPrefix.size()));
}

std::optional<std::string> ModelCatalog::repoKey(std::string_view repoID) {
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start <= repoID.size()) {
        // With no slash left, the end of the text closes the last piece, and `start` then passes
        // the size, ending the loop. For "a//b/", the empty pieces are skipped and "b" stays.
        std::size_t slash = repoID.find('/', start);
        if (slash == std::string_view::npos) slash = repoID.size();
        if (slash > start) last = std::string(repoID.substr(start, slash - start));
        start = slash + 1;
    }
    return last;
}

std::optional<std::string> ModelCatalog::repoDiskKey(std::string_view repoID) {
    auto key = repoKey(repoID);
    // An empty optional equals neither string, so a missing key passes through as none.
    if (key == "." || key == "..") return std::nullopt;
    return key;
}

BackendCategory ModelCatalog::inferAPICategory(const APIEndpointConfig& api) {
    const auto url = api.url();
    if (url && APIEndpointConfig::isLoopbackHost(*url)) return BackendCategory::localAPI;
    return BackendCategory::remoteAPI;
}

}  // namespace quorlane
