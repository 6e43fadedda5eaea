#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/coordinator/ModelInventoryProviding.hpp"
#include "appmodel/ModelManagerModel.hpp"
#include "models/ModelDeletion.hpp"
#include "models/ModelInfo.hpp"
#include "settings/Configuration.hpp"
#include "models/TextModelSpec.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

class AppCoordinator;

// The logic behind the Models pane: refreshes the inventory, renders the rows, and answers the
// pane's actions through the coordinator. Main thread only. Each download carries a generation
// per model id, so that a cancelled or superseded one changes nothing when it ends.
class ModelManagerController : public std::enable_shared_from_this<ModelManagerController> {
public:
    static std::shared_ptr<ModelManagerController> create(std::weak_ptr<AppCoordinator> coordinator,
                                                          std::shared_ptr<ModelInventoryProviding> inventory);
    // Over the coordinator's own model inventory.
    static std::shared_ptr<ModelManagerController> create(const std::shared_ptr<AppCoordinator>& coordinator);

    ModelManagerModel& model() { return model_; }

    // The pane came into view: probe again (not a refresh the person asked for).
    void appear() { refresh(ModelInventoryProviding::InvalidationReason::explicitRequest); }
    // The configuration may have changed elsewhere (the tray, a hand edit): the rows follow it.
    void configurationChanged();
    // The tray's status of a speech model changed: the rows follow it.
    void sttModelsChanged();
    // Files came or went in the models folder outside the application: the rows, the tray and
    // the dictation read the disk again.
    void modelsFolderChanged();
    // Drops the cached inventory for `reason` (the person's Refresh unless said) and redraws.
    void refresh(ModelInventoryProviding::InvalidationReason reason = ModelInventoryProviding::InvalidationReason::userRefresh);
    void use(const std::string& id);
    void setCategory(ModelModality modality, BackendCategory category);
    void saveEndpoint(ModelModality modality, const APIEndpointConfig& endpoint);
    void revealModelsDirectory();
    // Shows one model's folder in the file manager.
    void revealModel(const std::string& id);
    void startDownload(const std::string& id);
    void cancelDownload(const std::string& id);
    // Whether a take's preparation fetches the same model: the pane's Cancel then stops only the
    // pane's wait, and the take's download goes on.
    bool takeAlsoDownloads(const std::string& id) const;
    // Whether the row shows a take's download that the pane did not start: its Cancel ends the
    // take, and with it the download.
    bool showsTakeDownload(const std::string& id) const;
    static constexpr std::string_view takeDownloadDetail = "for a take";
    void startDelete(const std::string& id);
    // What a Delete of the model would remove now, for its confirmation: answered on the main
    // thread once known (proving a file's bytes takes a moment).
    void deletionPlan(const std::string& id, std::function<void(ModelDeletion::Plan)> completion) const;
    void addCustomTextModel(const TextModelSpec& spec);
    void forgetCustomTextModel(const std::string& repoID);
    // The custom transcript text models of the current configuration.
    std::vector<TextModelSpec> customTextModels() const;
    // One URL-driven action ("open", "refresh", "category", "use").
    void control(const std::string& action, const std::map<std::string, std::string>& parameters);

    ~ModelManagerController();

private:
    struct Passkey {};

public:
    ModelManagerController(Passkey, std::weak_ptr<AppCoordinator> coordinator,
                           std::shared_ptr<ModelInventoryProviding> inventory);

private:
    // The message an operation left under a row, and the row state it speaks of: the state the
    // first refresh after it shows (or `says`, when the message names one). Once the row reads
    // otherwise the message goes, so "Downloaded." never stays under a row that reads "failed".
    struct RowMessage {
        std::string rowID;
        std::string text;
        std::optional<ModelStatus::Kind> says;
        std::uint64_t settlesAfterRefresh = 0;
        std::optional<ModelStatus> settled;
    };

    void rerender();
    // The rows of the speech models a take is downloading show that download, with its Cancel.
    void followTakeDownloads();
    std::vector<ModelInfo> mergedInfos(const Configuration& configuration) const;
    // As merged, each speech model with the tray's status of it while a download, a load or a
    // failure stands.
    std::vector<ModelInfo> shownInfos(const Configuration& configuration) const;
    // Shows `text` under the row and refreshes; the message lasts while the row keeps its state.
    void sayUnderRow(const std::string& id, std::string text, std::optional<ModelStatus::Kind> says = std::nullopt);
    // Whether the rows of `state` no longer show the state the row message spoke of.
    bool rowMessageOutlived(const ModelManagerViewState& state);

    ModelManagerModel model_;
    std::weak_ptr<AppCoordinator> coordinator_;
    std::shared_ptr<ModelInventoryProviding> inventory_;
    std::vector<ModelInfo> lastInfos_;
    std::optional<Configuration> renderedConfiguration_;
    std::int64_t lastCacheBytes_ = 0;
    std::map<std::string, std::stop_source> downloadStops_;
    std::map<std::string, int> downloadGeneration_;
    std::optional<RowMessage> rowMessage_;
    std::uint64_t refreshesStarted_ = 0;
    std::uint64_t refreshesDone_ = 0;
    std::map<SpeechToTextBackend, ModelStatus::Kind> shownSpeechKinds_;
    // Rows that show a take's download (the pane did not start it), with its Cancel.
    std::set<std::string> takeDownloads_;
};

}  // namespace quorlane
