/*
 * Works out how much of the cache folder the listed models do not account for, and words it for
 * display.
 */
#include "appmodel/ModelManagerViewState.hpp"

#include "models/ModelStorage.hpp"

namespace quorlane {

namespace {
constexpr std::int64_t cacheLineThreshold = 50LL * 1024 * 1024;
}

std::int64_t ModelManagerViewState::reclaimableBytes() const {
    const std::int64_t reclaimable = cacheOnDiskBytes - totalOnDiskBytes;
    return reclaimable < 0 ? 0 : reclaimable;
}

std::string ModelManagerViewState::cacheLine() const {
    const std::int64_t reclaimable = cacheOnDiskBytes - totalOnDiskBytes;
    // With 100 MiB cached and 60 MiB in models, the 40 MiB left is under the threshold, so the
    // line is empty; a negative difference ends here too.
    if (reclaimable < cacheLineThreshold) return {};
    return "Cache folder: " + ModelStorage::humanSize(cacheOnDiskBytes) + " (" + ModelStorage::humanSize(reclaimable) +
           " reclaimable)";
}

}  // namespace quorlane
