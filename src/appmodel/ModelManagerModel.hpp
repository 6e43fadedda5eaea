#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "appmodel/ModelManagerViewState.hpp"
#include "base/ObserverList.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

// What the Models pane shows: the rendered view state, the progress of the running downloads by
// model id, one status message, and the backend category each modality section lists. Main thread
// only; every observer runs after every change.
class ModelManagerModel {
public:
    // Where the status message belongs, so that it shows once: under a model's row, at the foot
    // of one modality's section, or (neither given) at the foot of the first section.
    struct MessagePlace {
        std::optional<std::string> rowID;
        std::optional<ModelModality> modality;
        bool operator==(const MessagePlace&) const = default;
    };

    const ModelManagerViewState& viewState() const { return viewState_; }
    const std::map<std::string, ModelDownloadProgress>& downloads() const { return downloads_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const MessagePlace& statusMessagePlace() const { return statusMessagePlace_; }
    // The modality whose section shows the status message (under the row when the section lists
    // it, else at the section's foot); none without a message.
    std::optional<ModelModality> statusMessageSection() const;

    bool isDownloading(const std::string& id) const { return downloads_.contains(id); }
    std::optional<ModelDownloadProgress> download(const std::string& id) const;

    void apply(ModelManagerViewState viewState);
    // Starts showing a download as resolving.
    void beginDownload(const std::string& id);
    // A report of a running download, merged so that the bar never runs backwards; ignored for an
    // id that is not downloading.
    void updateDownload(const std::string& id, const ModelDownloadProgress& progress);
    void endDownload(const std::string& id);
    void setStatusMessage(std::optional<std::string> message, MessagePlace place = {});

    // The category a modality's section lists, once the user picked one; it outlives renderings.
    std::optional<BackendCategory> viewedCategory(ModelModality modality) const;
    void setViewedCategory(ModelModality modality, BackendCategory category);

    std::size_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::size_t token) { observers_.remove(token); }

private:
    void changed() const { observers_.notify(); }

    ObserverList observers_;
    std::map<ModelModality, BackendCategory> viewedCategory_;

    ModelManagerViewState viewState_;
    std::map<std::string, ModelDownloadProgress> downloads_;
    std::optional<std::string> statusMessage_;
    MessagePlace statusMessagePlace_;
};

}  // namespace quorlane
