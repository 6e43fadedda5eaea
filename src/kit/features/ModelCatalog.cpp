/*
 * Scans an id from left to right and keeps the latest non-empty piece, so the last one wins.
 */
#include "kit/features/ModelCatalog.hpp"

namespace quorlane {

std::optional<std::string> ModelCatalog::repoKey(std::string_view repoID) {
    std::optional<std::string> last;
    std::size_t start = 0;
    // "owner/" keeps "owner", then runs once more with start 6 equal to the size; that empty piece
    // changes nothing.
    while (start <= repoID.size()) {
        std::size_t slash = repoID.find('/', start);
        if (slash == std::string_view::npos) slash = repoID.size();
        if (slash > start) last = std::string(repoID.substr(start, slash - start));
        start = slash + 1;
    }
    return last;
}

}  // namespace quorlane
