#pragma once

#include <memory>

#include "app/coordinator/ModelDownloading.hpp"
#include "app/coordinator/ModelFileStoring.hpp"
#include "app/coordinator/ModelInventoryProviding.hpp"
#include "app/core/TranscriberFactory.hpp"
#include "appmodel/ModelInventoryService.hpp"
#include "base/MainThread.hpp"
#include "base/TaskGroup.hpp"
#include "inference/InferenceTransport.hpp"
#include "models/ModelFileProofs.hpp"

namespace quorlane {

// The production model services of the coordinator: the inventory service run off the main
// thread, downloads through the download catalogue and session, and the models directory.
namespace AppModelServices {

// The inventory over the one service; snapshots load on the shared pool.
class InventoryProvider final : public ModelInventoryProviding {
public:
    InventoryProvider(std::shared_ptr<ModelInventoryService> service, std::shared_ptr<MainThread> mainThread);
    void snapshot(const Configuration& configuration, const std::set<FeatureID>& registeredFeatures,
                  SnapshotCompletion completion) override;
    void invalidate(InvalidationReason reason, std::function<void()> completion) override;

    const std::shared_ptr<ModelInventoryService>& service() const { return service_; }

private:
    std::shared_ptr<ModelInventoryService> service_;
    std::shared_ptr<MainThread> mainThread_;
    TaskGroup snapshots_{"model inventory"};
};

class DownloadRunner final : public ModelDownloading {
public:
    DownloadRunner(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
                   std::shared_ptr<MainThread> mainThread);
    std::optional<ModelDownloadPlan> plan(std::string_view modelID, const Configuration& configuration) override;
    void run(ModelDownloadPlan plan, std::int64_t baselineBytes, std::function<void(const ModelDownloadProgress&)> onProgress,
             std::stop_token stop, std::function<void(ModelDownloadOutcome)> completion) override;
    void stop() override;

private:
    InferenceTransportFactory transportFactory_;
    TranscriberFactory transcriberFactory_;
    std::shared_ptr<MainThread> mainThread_;
    TaskGroup downloads_{"model downloads"};
};

// The models directory; a deletion removes only the files our downloads wrote.
class ModelFolder final : public ModelFileStoring {
public:
    std::filesystem::path modelsDirectory() const override;
    ModelDeletionResult remove(std::string_view diskKey) override;
    ModelDeletion::Plan deletionPlan(std::string_view diskKey) override;
    bool discardPartialDownload(std::string_view diskKey) override;

private:
    // What the dialog's plan proved by reading a file's bytes, for the Delete that follows.
    ModelFileProofs proofs_;
};

// The inventory service of the application: registry probes, endpoint reachability over curl,
// and the engines' own readiness for the on-device speech rows.
std::shared_ptr<ModelInventoryService> makeInventoryService(TranscriberFactory transcriberFactory);

}  // namespace AppModelServices

}  // namespace quorlane
