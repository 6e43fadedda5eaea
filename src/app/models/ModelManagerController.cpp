/*
 * Turns inventory readings, the catalog and the coordinator's speech statuses into the rows of the
 * models pane, and turns the pane's actions into calls on the coordinator. A refresh runs
 * asynchronously: it stores its reading in lastInfos_ and lastCacheBytes_, and rerender then
 * builds the rows from these, the current configuration and the live statuses. Downloads live in
 * model_, with takeDownloads_ marking those a take started and downloadGeneration_ telling current
 * callbacks from stale ones. An operation that ends leaves a message under its row, which later
 * renders check against the row's state and take away. The coordinator is held weakly, so a method
 * that needs it locks it first and copes with its absence.
 */
#include "app/models/ModelManagerController.hpp"

#include <algorithm>

#include "app/coordinator/AppCoordinator.hpp"
#include "app/coordinator/SnapshotModelObservation.hpp"
#include "appmodel/ModelCatalogDescriptors.hpp"
#include "appmodel/ModelManagerRenderer.hpp"
#include "appmodel/ModelSelection.hpp"
#include "appmodel/ModelsPaneText.hpp"
#include "base/Log.hpp"
#include "models/ModelCatalog.hpp"
#include "models/ModelStorage.hpp"

namespace quorlane {

// Builds the controller in two steps, because the observer needs a shared pointer that does not
// exist yet inside the constructor. The first render needs no inventory reading: rows the catalog
// knows come up with an unknown status until a refresh ends.
std::shared_ptr<ModelManagerController> ModelManagerController::create(std::weak_ptr<AppCoordinator> coordinator,
                                                                       std::shared_ptr<ModelInventoryProviding> inventory) {
    auto controller = std::make_shared<ModelManagerController>(Passkey{}, std::move(coordinator), std::move(inventory));
    if (const auto owner = controller->coordinator_.lock()) {
        std::weak_ptr<ModelManagerController> weak = controller;
        // The callback holds the controller weakly, so the registration does not keep it alive and
        // a late call finds nothing to do.
        owner->observeSttModels(controller, [weak] {
            if (const auto self = weak.lock()) self->sttModelsChanged();
        });
    }
    // Before the render, because shownInfos tells a take's download from the pane's own by
    // takeDownloads_.
    controller->followTakeDownloads();
    controller->rerender();
    return controller;
}

// A null coordinator gives a controller without an inventory, whose refresh and rerender return at
// once.
std::shared_ptr<ModelManagerController> ModelManagerController::create(const std::shared_ptr<AppCoordinator>& coordinator) {
    return create(coordinator, coordinator ? coordinator->modelInventory() : nullptr);
}

// Public so that std::make_shared can reach it, while the private Passkey keeps construction to
// create, which also registers the observer and renders.
ModelManagerController::ModelManagerController(Passkey, std::weak_ptr<AppCoordinator> coordinator,
                                               std::shared_ptr<ModelInventoryProviding> inventory)
    : coordinator_(std::move(coordinator)), inventory_(std::move(inventory)) {}

// Asks the pane's own downloads to stop. Their callbacks hold only weak pointers, so whatever they
// report afterwards is dropped.
ModelManagerController::~ModelManagerController() {
    for (auto& [id, stop] : downloadStops_) stop.request_stop();
}

// Works in two asynchronous steps, invalidate and then snapshot, with the configuration and
// features taken when the refresh starts. Does nothing without a coordinator or an inventory, and
// then uses up no refresh number either.
void ModelManagerController::refresh(ModelInventoryProviding::InvalidationReason reason) {
    const auto coordinator = coordinator_.lock();
    if (!coordinator || !inventory_) return;
    std::weak_ptr<ModelManagerController> weak = weak_from_this();
    auto configuration = coordinator->currentConfiguration();
    auto features = coordinator->featureHost().registeredFeatures();
    // Numbers start at 1, so refreshesDone_ at 0 means that no reading has come back yet.
    const auto number = ++refreshesStarted_;
    inventory_->invalidate(reason,
                           [weak, inventory = inventory_, configuration, features, number] {
                               // The inventory is captured as a shared pointer so that it outlives
                               // the wait between the two steps; the controller is captured
                               // weakly, so a closed pane is not kept alive by a reading.
                               inventory->snapshot(configuration, features,
                                                   [weak, number](std::shared_ptr<const ModelInventoryObservation> observation) {
                                                       const auto self = weak.lock();
                                                       if (!self) return;
                                                       // Readings may end out of order, and the count must
                                                       // not go back: if 3 ends before 2, it stays at 3.
                                                       self->refreshesDone_ = std::max(self->refreshesDone_, number);
                                                       const auto* snapshot =
                                                           dynamic_cast<const SnapshotModelObservation*>(observation.get());
                                                       // An observation of another type, or a null one,
                                                       // leaves the last rows and cache size as they were,
                                                       // yet the refresh still counts as done and the pane
                                                       // is still redrawn.
                                                       if (snapshot != nullptr) {
                                                           self->lastInfos_ = snapshot->snapshot().infos;
                                                           self->lastCacheBytes_ = snapshot->snapshot().disk.totalCacheBytes();
                                                       }
                                                       // Looking at the models never changes the
                                                       // settings: a choice that cannot run yet stays
                                                       // chosen and its row says what it needs.
                                                       // Numbered, so that the log's repeat collapsing
                                                       // never hides a reading.
                                                       Log::app().info("models pane read the inventory (reading {})", number);
                                                       self->rerender();
                                                   });
                           });
}

// Synchronous and free of disk reads: it combines the last reading with the current configuration
// and statuses, so it can run on each progress step. Without a coordinator the pane keeps what it
// shows.
void ModelManagerController::rerender() {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    const auto& configuration = coordinator->currentConfiguration();
    // Remembered so that configurationChanged can skip a redraw when nothing differs.
    renderedConfiguration_ = configuration;
    auto state = ModelManagerRenderer::render(shownInfos(configuration), configuration, lastCacheBytes_);
    // Must look at the state before the next line moves it into the model.
    const bool outlived = rowMessageOutlived(state);
    model_.apply(std::move(state));
    if (outlived) {
        rowMessage_.reset();
        model_.setStatusMessage(std::nullopt);
    }
}

void ModelManagerController::sayUnderRow(const std::string& id, std::string text, std::optional<ModelStatus::Kind> says) {
    // The refresh started below takes the number refreshesStarted_ + 1. With 4 started, the
    // message waits for reading 5, so a reading 4 still under way cannot settle it with rows from
    // before the operation. The text is copied here because the next line moves it away.
    rowMessage_ = RowMessage{id, text, says, refreshesStarted_ + 1, std::nullopt};
    model_.setStatusMessage(std::move(text), {id});
    refresh(ModelInventoryProviding::InvalidationReason::explicitRequest);
}

// Not a pure question: it also drops a message that was replaced and records the row's first
// settled state in `settled`. Each render therefore moves the message one step on: waiting for its
// refresh, then settled, then outlived.
bool ModelManagerController::rowMessageOutlived(const ModelManagerViewState& state) {
    if (!rowMessage_) return false;
    if (model_.statusMessage() != rowMessage_->text || model_.statusMessagePlace().rowID != rowMessage_->rowID) {
        rowMessage_.reset();  // another message took its place
        return false;
    }
    // Until the refresh after the operation, the rows may still show the state before it.
    if (refreshesDone_ < rowMessage_->settlesAfterRefresh) return false;
    for (const auto& section : state.sections)
        for (const auto& row : section.rows) {
            if (row.id != rowMessage_->rowID) continue;
            if (!rowMessage_->settled) {
                // A status that still follows the ended download is no state of its own yet.
                if (row.status.kind == ModelStatus::Kind::downloading || row.status.kind == ModelStatus::Kind::loading)
                    return false;
                // A message that names a state is wrong as soon as the row settles on another:
                // after a successful download `says` is ready, so a row that reads failed takes
                // the message away at once.
                if (rowMessage_->says && row.status.kind != *rowMessage_->says) return true;
                // From here on this status is the baseline that later renders compare with.
                rowMessage_->settled = row.status;
                return false;
            }
            // A download's progress is the same state; any other change is a new one.
            const auto& was = *rowMessage_->settled;
            // Only kind and reason count. A row settled as failed with one reason loses its
            // message when the reason changes, but not when only its cause or fraction does.
            return was.kind != row.status.kind || was.reason != row.status.reason;
        }
    // No row has the message's id, so there is no state to judge it by and the message stays.
    return false;
}

void ModelManagerController::sttModelsChanged() {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    // A download's progress redraws the row; a change of state (a take's download over, a file
    // removed as damaged) has the disk read again for the rows' sizes too.
    std::map<SpeechToTextBackend, ModelStatus::Kind> kinds;
    for (const auto backend : inProcessSpeechBackends) kinds[backend] = coordinator->sttModels().shown(backend).kind;
    // The remembered map starts empty, so the first call counts as a change if there is a backend
    // to follow, and brings a reading of the disk.
    const bool stateChanged = kinds != shownSpeechKinds_;
    shownSpeechKinds_ = std::move(kinds);
    // The set of take downloads has to be current before the render reads it; the refresh below
    // comes later, so the row reacts now and its sizes follow.
    followTakeDownloads();
    rerender();
    if (stateChanged) refresh(ModelInventoryProviding::InvalidationReason::modelStorageChanged);
}

// Brings takeDownloads_ and the model's downloads in line with the speech status board. Safe to
// repeat: a download is begun once when it appears, updated while it lasts and ended once when it
// is over.
void ModelManagerController::followTakeDownloads() {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    const auto& board = coordinator->sttModels();
    for (const auto backend : inProcessSpeechBackends) {
        const std::string id(modelID(backend));
        const auto shown = board.shown(backend);
        // Both are needed: a take may be preparing a model without its status being a download,
        // and a download may run that no take asked for.
        const bool takeDownload = board.takeFetches(backend) && shown.kind == ModelStatus::Kind::downloading;
        if (takeDownload) {
            // A download the pane runs itself shows its own progress.
            if (!takeDownloads_.contains(id) && model_.isDownloading(id)) continue;
            // insert reports true only for a new id, so repeated calls move the bar without
            // beginning the download again.
            if (takeDownloads_.insert(id).second) model_.beginDownload(id);
            model_.updateDownload(id, ModelDownloadProgress(ModelDownloadProgress::Phase::downloading, shown.fraction,
                                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                            std::string(takeDownloadDetail)));
        } else if (takeDownloads_.erase(id) > 0) {
            // Reached only for an id that was in the set, so a download the pane started is never
            // ended here.
            model_.endDownload(id);
        }
    }
}

void ModelManagerController::modelsFolderChanged() {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    Log::app().info("models folder changed on disk");
    coordinator->recheckModelFiles();
    coordinator->modelFilesMayHaveChanged();
    // Last, so that the reading starts after the coordinator has been told about the files.
    refresh(ModelInventoryProviding::InvalidationReason::modelStorageChanged);
}

void ModelManagerController::configurationChanged() {
    const auto coordinator = coordinator_.lock();
    // Before a first render there is nothing to compare with, so the rows are drawn.
    if (!coordinator || (renderedConfiguration_ && *renderedConfiguration_ == coordinator->currentConfiguration())) return;
    rerender();
}

// The last reading, plus what the catalog lists for this configuration and the reading lacked. If
// the reading has A and B and the catalog lists A, B and C, then C is appended with an unknown
// status and 0 bytes, so a model does not have to wait for a refresh to get its row.
std::vector<ModelInfo> ModelManagerController::mergedInfos(const Configuration& configuration) const {
    std::vector<ModelInfo> infos = lastInfos_;
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return infos;
    for (const auto& descriptor : ModelCatalog::descriptors(configuration, coordinator->featureHost().registeredFeatures())) {
        const bool known = std::ranges::any_of(lastInfos_, [&](const ModelInfo& info) { return info.descriptor.id == descriptor.id; });
        if (!known) infos.push_back(ModelInfo{descriptor, ModelStatus::unknown(), 0});
    }
    return infos;
}

// Decides which status wins for each row: first the pane's own download, then the coordinator's
// activity for a speech model, then the last disk reading. It works on a copy, so lastInfos_ keeps
// the reading untouched and the row falls back to it when the activity ends.
std::vector<ModelInfo> ModelManagerController::shownInfos(const Configuration& configuration) const {
    std::vector<ModelInfo> infos = mergedInfos(configuration);
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return infos;
    // One status per speech model, the tray's: a take's download, load or failure shows here too,
    // unless this pane runs the download itself and shows its own progress.
    for (auto& info : infos) {
        // What a download has brought so far is no model on disk (nor anything to delete).
        if (model_.isDownloading(info.descriptor.id)) info.onDiskBytes = 0;
        const auto backend = speechBackendFromModelID(info.descriptor.id);
        // model_ counts both kinds of download as running; only takeDownloads_ tells them apart.
        const bool ownDownload = model_.isDownloading(info.descriptor.id) && !takeDownloads_.contains(info.descriptor.id);
        if (ownDownload) {
            // The row's status line says what its bar shows, not what the disk held before; the
            // bar carries the share, so progress does not rebuild the row under the pointer.
            info.status = ModelStatus::downloading();
            continue;
        }
        // Not a speech model: no take can be working on it, so the reading stands.
        if (!backend) continue;
        if (const auto activity = coordinator->sttModels().activity(*backend)) {
            // A take's failure does not say whether fetching can help (a linked folder, a file of
            // the person's); the reading of the disk does, and the row offers Download by it.
            const auto diskCause =
                info.status.kind == ModelStatus::Kind::failed ? info.status.cause : ModelStatus::Cause::unspecified;
            info.status = *activity;
            // Example: the disk reading says failed with a known cause and the take says failed
            // with none. The row then shows the take's failure with the disk's cause. A cause the
            // take gives itself is kept.
            if (info.status.kind == ModelStatus::Kind::failed && info.status.cause == ModelStatus::Cause::unspecified)
                info.status.cause = diskCause;
        }
        // Also covers a speech model whose status is downloading though model_ has no download for
        // it, which the check at the top of the loop does not catch.
        if (info.status.kind == ModelStatus::Kind::downloading) info.onDiskBytes = 0;
    }
    return infos;
}

// Changes a copy of the configuration and sends it, validated, as an event; the pane does not
// write the live settings itself.
void ModelManagerController::use(const std::string& id) {
    if (const auto coordinator = coordinator_.lock()) {
        auto configuration = coordinator->currentConfiguration();
        ModelSelection::apply(id, configuration);
        coordinator->send(AppStateMachine::Event::configChanged(configuration.validated()));
    }
    rerender();
}

void ModelManagerController::setCategory(ModelModality modality, BackendCategory category) {
    Log::timed("ModelManager.setCategory", [&] {
        if (const auto coordinator = coordinator_.lock()) {
            auto configuration = coordinator->currentConfiguration();
            ModelSelection::applyCategory(category, modality, configuration);
            coordinator->send(AppStateMachine::Event::configChanged(configuration.validated()));
        }
        rerender();
    });
}

namespace {
// Kept as one constant because saveEndpoint also compares the shown message with it, to recognise
// its own refusal and clear no other message.
constexpr std::string_view refusedCleartextEndpointMessage =
    "Endpoint not saved: plain http is allowed only to this computer. Use https.";
}  // namespace

// setEndpoint returns nothing used here, so a refusal is worked out from its effect. An unchanged
// configuration alone would not do, since saving the same endpoint again changes nothing either;
// the endpoint must also be filled in and have an unsafe scheme. Saving an empty endpoint is
// therefore no refusal, and clears an earlier one.
void ModelManagerController::saveEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
    const auto coordinator = coordinator_.lock();
    if (coordinator) {
        // A copy, so that the comparison below sees the settings from before the call.
        const auto before = coordinator->currentConfiguration();
        coordinator->setEndpoint(modality, endpoint);
        // The coordinator refuses a key-less cleartext endpoint on another machine: say so here,
        // the log carries only its scheme, host and port.
        if (coordinator->currentConfiguration() == before && endpoint.isConfigured() && !endpoint.schemeIsSafe())
            model_.setStatusMessage(std::string(refusedCleartextEndpointMessage), {std::nullopt, modality});
        else if (model_.statusMessage() == refusedCleartextEndpointMessage)
            model_.setStatusMessage(std::nullopt);  // a save that went through answers the refusal
    }
    rerender();
    refresh(ModelInventoryProviding::InvalidationReason::explicitRequest);
}

void ModelManagerController::revealModelsDirectory() {
    if (const auto coordinator = coordinator_.lock()) coordinator->revealModelsDirectory();
}

void ModelManagerController::revealModel(const std::string& id) {
    if (const auto coordinator = coordinator_.lock()) coordinator->revealModel(id);
}

void ModelManagerController::startDownload(const std::string& id) {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    // The pane joins a take's download of the model: the row shows the pane's own from here on.
    if (takeDownloads_.erase(id) > 0) model_.endDownload(id);
    // A second start of a running download is ignored. The check has to follow the lines above: a
    // take's download also counts as running and would otherwise end the method here.
    if (model_.isDownloading(id)) return;
    model_.setStatusMessage(std::nullopt);
    Log::app().info("model download started: {}", id);
    model_.beginDownload(id);
    // Starting and cancelling both raise the number. Start gives 1, cancel 2, a new start 3; a
    // late callback of the first download still carries 1 and is ignored, though the model is
    // downloading again.
    const int generation = ++downloadGeneration_[id];
    std::stop_source stop;
    // Stored before the coordinator is called, so that cancelDownload and the completion find it
    // however soon they run.
    downloadStops_[id] = stop;
    std::weak_ptr<ModelManagerController> weak = weak_from_this();
    coordinator->downloadModel(
        id,
        [weak, id, generation](const ModelDownloadProgress& progress) {
            const auto self = weak.lock();
            if (self && self->downloadGeneration_[id] == generation) self->model_.updateDownload(id, progress);
        },
        stop.get_token(),
        [weak, id, generation](const ModelDownloadOutcome& outcome) {
            const auto self = weak.lock();
            if (!self || self->downloadGeneration_[id] != generation) return;
            self->downloadStops_.erase(id);
            // The download has to end before the message's refresh redraws the rows, or shownInfos
            // would go on showing the row as downloading.
            self->model_.endDownload(id);
            // Success names the state the row must reach, ready. A failure names none, so the
            // message takes whatever state the row settles on.
            self->sayUnderRow(id, ModelsPaneText::downloadOutcome(outcome.ok, outcome.failureReason),
                              outcome.ok ? std::optional(ModelStatus::Kind::ready) : std::nullopt);
        });
}

// Two cases with different reach: a download only a take wants ends together with that take, while
// the pane's own ends only the pane's wait if a take wants the same model too. An id that is not
// downloading is ignored.
void ModelManagerController::cancelDownload(const std::string& id) {
    if (!model_.isDownloading(id)) return;
    if (takeDownloads_.erase(id) > 0) {
        // Only the take wants it: stopping the take stops its download, and its partial goes.
        Log::app().info("take's model download cancelled from the Models pane: {}", id);
        model_.endDownload(id);
        if (const auto coordinator = coordinator_.lock()) {
            // The take is stopped first, as it is the one fetching the file whose partial is then
            // discarded.
            coordinator->cancelCurrentTake();
            coordinator->discardPartialDownload(id);
        }
        sayUnderRow(id, "Download cancelled — the take that was waiting for it has stopped.");
        return;
    }
    Log::app().info("model download cancelled: {}", id);
    // Raised before the stop is requested, so that a completion set off by the stop is already
    // stale and cannot put its own message over the one below.
    ++downloadGeneration_[id];
    if (const auto found = downloadStops_.find(id); found != downloadStops_.end()) {
        found->second.request_stop();
        // Erasing the source loses nothing: the tokens share its stop state and still see the
        // request.
        downloadStops_.erase(found);
    }
    model_.endDownload(id);
    // The transfer is shared with a take that waits for the same model: only this wait ends.
    const bool shared = takeAlsoDownloads(id);
    // With a take still fetching, the partial is the file it is writing, so it is left alone.
    if (!shared)
        if (const auto coordinator = coordinator_.lock()) coordinator->discardPartialDownload(id);
    sayUnderRow(id, shared ? "Stopped here — the take waiting for this model goes on downloading it."
                           : "Download cancelled.");
}

bool ModelManagerController::showsTakeDownload(const std::string& id) const { return takeDownloads_.contains(id); }

// False for an id that is no speech model, as only speech backends are on the board.
bool ModelManagerController::takeAlsoDownloads(const std::string& id) const {
    const auto coordinator = coordinator_.lock();
    const auto backend = speechBackendFromModelID(id);
    return coordinator && backend && coordinator->sttModels().takeFetches(*backend);
}

void ModelManagerController::startDelete(const std::string& id) {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    std::weak_ptr<ModelManagerController> weak = weak_from_this();
    // The result may come after the pane is gone, hence the weak pointer. The message names no
    // expected state, so it lasts as long as the state the row shows after the next reading.
    coordinator->deleteModel(id, [weak, id](ModelDeletionResult result) {
        const auto self = weak.lock();
        if (!self) return;
        self->sayUnderRow(id, ModelsPaneText::deleteOutcome(result));
    });
}

void ModelManagerController::deletionPlan(const std::string& id, std::function<void(ModelDeletion::Plan)> completion) const {
    const auto coordinator = coordinator_.lock();
    // Without a coordinator the caller still gets an answer, an empty plan, and is not left
    // waiting.
    if (coordinator) coordinator->deletionPlan(id, std::move(completion));
    else if (completion) completion({});
}

void ModelManagerController::addCustomTextModel(const TextModelSpec& spec) {
    if (const auto coordinator = coordinator_.lock()) coordinator->addCustomTranscriptModel(spec);
    rerender();
    // Set straight on the model and not through sayUnderRow: no refresh starts and no row state is
    // followed, so a change of the row does not take this message away. The row id is the catalog
    // prefix followed by the repository id.
    model_.setStatusMessage("Added " + spec.displayName + ". Download it when ready.",
                            {std::string(ModelCatalog::transcriptMLXPrefix) + spec.repoID, ModelModality::transcriptProcessing});
}

// Refuses when the model is the configured one and then sends no event, so the settings stay as
// they are. Otherwise it removes each spec with this repository id from a copy of the
// configuration and sends that.
void ModelManagerController::forgetCustomTextModel(const std::string& repoID) {
    bool configured = false;
    if (const auto coordinator = coordinator_.lock()) {
        auto configuration = coordinator->currentConfiguration();
        auto& processing = configuration.speechToText.transcriptProcessing;
        // modelID is compared with the bare repository id, without the prefix that row ids carry.
        configured = processing.modelID == repoID;
        if (!configured) {
            std::erase_if(processing.customModels, [&](const TextModelSpec& spec) { return spec.repoID == repoID; });
            coordinator->send(AppStateMachine::Event::configChanged(configuration.validated()));
        }
    }
    rerender();
    // Forgetting the model the rewrite uses would break it: say that nothing was removed.
    model_.setStatusMessage(configured ? "This model is the configured transcript model; choose another one before removing it."
                                       : "Removed custom model from the catalog.",
                            {std::string(ModelCatalog::transcriptMLXPrefix) + repoID, ModelModality::transcriptProcessing});
}

std::vector<TextModelSpec> ModelManagerController::customTextModels() const {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return {};
    return coordinator->currentConfiguration().speechToText.transcriptProcessing.customModels;
}

// "open" and "refresh" both read the inventory again but give different reasons for it:
// explicitRequest through appear, and userRefresh by default.
void ModelManagerController::control(const std::string& action, const std::map<std::string, std::string>& parameters) {
    if (action == "open") return appear();
    if (action == "refresh") return refresh();
    if (action == "category") {
        const auto modality = parameters.contains("modality") ? enumFromName<ModelModality>(parameters.at("modality")) : std::nullopt;
        const auto category =
            parameters.contains("category") ? enumFromName<BackendCategory>(parameters.at("category")) : std::nullopt;
        // A missing parameter and a name that matches no enum value both end up as nullopt, so
        // either one is logged and nothing changes.
        if (!modality || !category) {
            Log::app().error("drive category: bad modality/category params");
            return;
        }
        return setCategory(*modality, *category);
    }
    if (action == "use") {
        // Without an id the action does nothing.
        if (const auto id = parameters.find("id"); id != parameters.end()) use(id->second);
        return;
    }
    Log::app().error("drive: unknown action {}", action);
}

}  // namespace quorlane
