#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "appmodel/ModelManagerViewState.hpp"
#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// What the Models pane shows: the rendered view state, the progress of the running downloads by
// model id, and one status message. Main thread only; `onChange` runs after every change.
class ModelManagerModel {
public:
    const ModelManagerViewState& viewState() const { return viewState_; }
    const std::map<std::string, ModelDownloadProgress>& downloads() const { return downloads_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }

    bool isDownloading(const std::string& id) const { return downloads_.contains(id); }
    std::optional<ModelDownloadProgress> download(const std::string& id) const;

    void apply(ModelManagerViewState viewState);
    // Starts showing a download as resolving.
    void beginDownload(const std::string& id);
    // A report of a running download, merged so that the bar never runs backwards; ignored for an
    // id that is not downloading.
    void updateDownload(const std::string& id, const ModelDownloadProgress& progress);
    void endDownload(const std::string& id);
    void setStatusMessage(std::optional<std::string> message);

    std::function<void()> onChange;

private:
    void changed() const {
        if (onChange) onChange();
    }

    ModelManagerViewState viewState_;
    std::map<std::string, ModelDownloadProgress> downloads_;
    std::optional<std::string> statusMessage_;
};

}  // namespace quorlane
