/*
 * Holds the mutable state behind the Models pane and notifies the observers when a setter changes
 * it. A download is shown from `beginDownload` to `endDownload`, and reports count only in
 * between. The message's section is worked out on demand from the current view state, so a new
 * rendering can move it.
 */
#include "appmodel/ModelManagerModel.hpp"

#include <utility>

namespace quorlane {

std::optional<ModelDownloadProgress> ModelManagerModel::download(const std::string& id) const {
    const auto found = downloads_.find(id);
    if (found == downloads_.end()) return std::nullopt;
    return found->second;
}

void ModelManagerModel::apply(ModelManagerViewState viewState) {
    viewState_ = std::move(viewState);
    changed();
}

void ModelManagerModel::beginDownload(const std::string& id) {
    // Assignment replaces an entry left under the same id, so a restarted download is not merged
    // with the earlier progress.
    downloads_[id] = ModelDownloadProgress(ModelDownloadProgress::Phase::resolving, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt);
    changed();
}

void ModelManagerModel::updateDownload(const std::string& id, const ModelDownloadProgress& progress) {
    const auto found = downloads_.find(id);
    // A report that arrives after `endDownload` must not bring the entry back, and it notifies
    // nobody.
    if (found == downloads_.end()) return;
    found->second = ModelDownloadProgress::mergedForDisplay(found->second, progress, 0);
    changed();
}

void ModelManagerModel::endDownload(const std::string& id) {
    if (downloads_.erase(id) > 0) changed();
}

std::optional<BackendCategory> ModelManagerModel::viewedCategory(ModelModality modality) const {
    const auto found = viewedCategory_.find(modality);
    if (found == viewedCategory_.end()) return std::nullopt;
    return found->second;
}

void ModelManagerModel::setViewedCategory(ModelModality modality, BackendCategory category) {
    viewedCategory_[modality] = category;
    changed();
}

void ModelManagerModel::setStatusMessage(std::optional<std::string> message, MessagePlace place) {
    statusMessage_ = std::move(message);
    statusMessagePlace_ = std::move(place);
    changed();
}

std::optional<ModelModality> ModelManagerModel::statusMessageSection() const {
    if (!statusMessage_ || statusMessage_->empty()) return std::nullopt;
    // A row id wins over the modality; if no section lists that row, the search falls through to
    // the modality and then to the first section.
    if (statusMessagePlace_.rowID)
        for (const auto& section : viewState_.sections)
            for (const auto& row : section.rows)
                if (row.id == *statusMessagePlace_.rowID) return section.modality;
    if (statusMessagePlace_.modality) return statusMessagePlace_.modality;
    if (!viewState_.sections.empty()) return viewState_.sections.front().modality;
    return std::nullopt;
}

}  // namespace quorlane
