#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/coordinator/ModelDownloading.hpp"
#include "app/coordinator/ModelFileStoring.hpp"
#include "base/Cancellation.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "models/ModelModality.hpp"
#include "models/TextModelSpec.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

class AppCoordinator;

// What the menu and the Models pane do to models: the selection of ready models, endpoints,
// custom transcript models, downloads and deletions, and the model statuses the menu shows.
//
// Part of its coordinator: it reads the coordinator's configuration and changes it only by sending
// events, and keeps the coordinator's status tables. Main thread only; an answer that arrives
// after the configuration changed is dropped.
class ModelOperations {
public:
    static constexpr std::string_view speechModelInUse =
        "This speech model is in use or still finishing native work. Try again after it finishes.";
    static constexpr std::string_view speechModelInUseByTake =
        "This speech model is in use by a take. Delete it when the take has ended.";

    explicit ModelOperations(AppCoordinator& coordinator) : coordinator_(coordinator) {}
    ModelOperations(const ModelOperations&) = delete;
    ModelOperations& operator=(const ModelOperations&) = delete;

    // Picks ready models into the configuration once the inventory is known; a configuration
    // change in the meantime wins. Each change is logged and handed to `say`, for the screen.
    void reconcileModelSelection(std::string reason, std::function<void(const std::string&)> say = {});
    void cancelReconcile();
    void addCustomTranscriptModel(const TextModelSpec& spec);
    // Stores the endpoint of a modality; cleartext http to another machine is refused.
    void setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint);
    // Downloads and prepares a model; `completion` receives whether that succeeded. `stop`
    // cancels the download.
    void downloadModel(std::string modelID, std::function<void(const ModelDownloadProgress&)> onProgress,
                       std::stop_token stop, std::function<void(ModelDownloadOutcome)> completion);
    // The person's Cancel of a model's download: once the download has let go of what it kept for
    // resuming (its stop takes a moment), that goes too. What another download still holds stays.
    void discardPartialDownload(std::string modelID);
    // Removes a model's files unless a speech engine is using them.
    void deleteModel(std::string modelID, std::function<void(ModelDeletionResult)> completion);
    // What deleting the model would remove now, answered on the main thread: made on a pool
    // thread, as proving a file's bytes reads it whole.
    void deletionPlan(const std::string& modelID, std::function<void(ModelDeletion::Plan)> completion) const;
    void revealModelsDirectory();
    // Shows the model's first folder (what a download would fill, or what stands in its way) in
    // the file manager; the models folder when it has none.
    void revealModel(std::string modelID);
    // Reads the model inventory for the current configuration and features, then updates the
    // feature model statuses and renders.
    void refreshModelStatuses();
    // Drops the cached inventory, then refreshes the statuses and reads the speech models on disk.
    void modelFilesMayHaveChanged();
    // Reads which speech engines have their models on disk (the inventory first dropped when
    // `afterChange`: files came or went) and hands the reading, with its ticket, to the board of
    // speech-model statuses; the dictation runtime learns it too.
    void readSttModelsOnDisk(std::uint64_t ticket, bool afterChange);

private:
    void resyncRuntimesAfterModelChange(std::function<void()> completion);

    AppCoordinator& coordinator_;
    std::optional<Cancellation> reconcileTask_;
    std::uint64_t reconcileGeneration_ = 0;
};

}  // namespace quorlane
