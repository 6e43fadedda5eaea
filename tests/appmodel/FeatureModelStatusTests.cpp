/*
 * Checks how model statuses per feature are merged, derived and filtered. The resolver tests
 * combine a live status map with a baseline one, or work statuses out from a configuration and a
 * snapshot of the disk. The inventory tests share a fixture that builds an inventory from its
 * configuration at the moment of the call, so each test edits the configuration first and then
 * asks the inventory its question. In the maps derived from a configuration, a feature served by
 * an endpoint is absent instead of carrying an unknown status.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "appmodel/FeatureModelResolver.hpp"
#include "appmodel/ModelCatalogDescriptors.hpp"
#include "appmodel/ModelInventorySnapshot.hpp"
#include "models/ModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {
namespace appmodel_FeatureModelStatusTests {

using F = FeatureID;
using SB = SpeechToTextBackend;

// The live map wins for a download in progress or a failure, because a baseline of ready or
// notDownloaded says nothing about either. For other statuses the baseline replaces the live
// value, so the agent goes from ready to notDownloaded. A feature missing from the baseline, here
// windowManager, keeps its live status.
TEST(FeatureModelResolver, MergeKeepsLiveDownloadsAndFailures) {
    const FeatureModelStatuses current{
        {F::speechToText, ModelStatus::downloading(0.4)},
        {F::windowSearch, ModelStatus::failed("disk full")},
        {F::agent, ModelStatus::ready()},
        {F::windowManager, ModelStatus::unknown()},
    };
    const FeatureModelStatuses baseline{
        {F::speechToText, ModelStatus::notDownloaded()},
        {F::windowSearch, ModelStatus::ready()},
        {F::agent, ModelStatus::notDownloaded()},  // deleted meanwhile
    };
    EXPECT_EQ(FeatureModelResolver::mergedStatuses(current, baseline),
              (FeatureModelStatuses{
                  {F::speechToText, ModelStatus::downloading(0.4)},
                  {F::windowSearch, ModelStatus::failed("disk full")},
                  {F::agent, ModelStatus::notDownloaded()},
                  {F::windowManager, ModelStatus::unknown()},
              }));
    // With one side empty the other comes back unchanged, including the live ready and unknown
    // entries that a baseline would have been free to replace.
    EXPECT_EQ(FeatureModelResolver::mergedStatuses({}, baseline), baseline);
    EXPECT_EQ(FeatureModelResolver::mergedStatuses(current, {}), current);
    // An unknown live status carries no information, so it gives way to the baseline.
    EXPECT_EQ(
        FeatureModelResolver::mergedStatuses({{F::agent, ModelStatus::unknown()}}, {{F::agent, ModelStatus::ready()}}),
        (FeatureModelStatuses{{F::agent, ModelStatus::ready()}}));
}

TEST(FeatureModelResolver, DiskStatusesOfTheSelectedModels) {
    // Three modalities stand for a feature. Transcript processing is not among them, so a
    // transcript model's state cannot show up as the state of a feature.
    EXPECT_EQ(FeatureModelResolver::featureForModality().size(), 3u);
    EXPECT_FALSE(FeatureModelResolver::featureForModality().contains(ModelModality::transcriptProcessing));

    Configuration config = Configuration::defaultValue();
    config.speechToText.backend = SB::whisper;
    config.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::onDeviceVLM;
    // Against this snapshot whisper alone counts as ready. The entry holding 10 and true is
    // present, yet window search and the agent both stay at notDownloaded, so an entry with
    // something in it is not enough for ready.
    const ModelDiskSnapshot disk({{"whisper", {75'000'000, false}}, {"Qwen3-VL-4B-Instruct-MLX-6bit", {10, true}}}, 0);
    const std::set<F> all{F::speechToText, F::windowSearch, F::agent};
    EXPECT_EQ(FeatureModelResolver::diskStatuses(config, all, disk),
              (FeatureModelStatuses{
                  {F::speechToText, ModelStatus::ready()},
                  {F::windowSearch, ModelStatus::notDownloaded()},
                  {F::agent, ModelStatus::notDownloaded()},
              }));
    // Endpoint models and unregistered features get no entry.
    config.speechToText.backend = SB::remoteAPI;
    config.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::localAPI;
    EXPECT_EQ(FeatureModelResolver::diskStatuses(config, {F::speechToText, F::agent}, disk), FeatureModelStatuses{});
    // This describer is ready although the snapshot holds no entry named after it, so its status
    // does not depend on a downloaded model.
    config.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::vurOnly;
    EXPECT_EQ(FeatureModelResolver::diskStatuses(config, {F::windowSearch}, disk),
              (FeatureModelStatuses{{F::windowSearch, ModelStatus::ready()}}));
}

class ModelInventorySnapshotTest : public ::testing::Test {
protected:
    // Every entry of the configuration with the given statuses, unknown otherwise.
    ModelInventorySnapshot snapshot(const std::map<std::string, ModelStatus>& statuses,
                                    std::set<F> features = {F::speechToText, F::windowSearch, F::agent}) const {
        ModelInventorySnapshot out;
        out.version = 1;
        out.configuration = config;
        out.registeredFeatures = std::move(features);
        // The catalogue decides which entries exist and in what order. An id in statuses that the
        // catalogue does not list is dropped without an error, so a mistyped id in a test shows up
        // as an unknown status, not as a failure here.
        for (const auto& d : ModelCatalog::descriptors(config)) {
            const auto it = statuses.find(d.id);
            out.infos.push_back({d, it == statuses.end() ? ModelStatus::unknown() : it->second, 0});
        }
        return out;
    }

    // Read afresh by every snapshot() call. A test that needs another backend or a custom model
    // has to set it before the call.
    Configuration config = Configuration::defaultValue();
};

TEST_F(ModelInventorySnapshotTest, DownloadedSpeechBackends) {
    EXPECT_EQ(snapshot({{"stt.appleSpeechAnalyzer", ModelStatus::ready()}}).downloadedSpeechBackends(),
              std::set{SB::appleSpeechAnalyzer});
    // Ready is required: whisper at 90 percent is left out. The API entry is left out even though
    // it is ready, since an endpoint has nothing to download.
    EXPECT_EQ(snapshot({{"stt.appleSpeechAnalyzer", ModelStatus::ready()},
                        {"stt.nemotron", ModelStatus::ready()},
                        {"stt.whisper", ModelStatus::downloading(0.9)},
                        {"stt.api", ModelStatus::ready()}})
                  .downloadedSpeechBackends(),
              (std::set{SB::appleSpeechAnalyzer, SB::nemotron}));
}

TEST_F(ModelInventorySnapshotTest, DownloadedTextModels) {
    // Set before the snapshot is taken, so that the inventory has an entry for owner/mine to mark
    // as ready; the same list is then passed to the query.
    config.speechToText.transcriptProcessing.customModels = {{"owner/mine", "Mine", 1, true, std::nullopt}};
    const auto inventory = snapshot({{"transcript.mlx:mlx-community/Qwen3-4B-4bit", ModelStatus::ready()},
                                     {"transcript.mlx:owner/mine", ModelStatus::ready()},
                                     {"transcript.mlx:mlx-community/Qwen3-8B-4bit", ModelStatus::notDownloaded()},
                                     {"transcript.api", ModelStatus::ready()}});
    // The model named in the first argument has no ready status here and is missing from the
    // result, so naming it does not make it count as downloaded.
    const auto models = inventory.downloadedTextModels("mlx-community/Qwen3-1.7B-4bit",
                                                       config.speechToText.transcriptProcessing.customModels);
    // Stops the test on a wrong size, because the next lines index the vector.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].repoID, "mlx-community/Qwen3-4B-4bit");
    EXPECT_EQ(models[1].repoID, "owner/mine");
}

TEST_F(ModelInventorySnapshotTest, SelectedFeatureStatuses) {
    // Only the speech backend is chosen explicitly. The vlm.vurOnly and planner ids below have to
    // match what the default configuration selects, so a change of those defaults needs a change
    // here.
    config.speechToText.backend = SB::parakeet;
    const std::map<std::string, ModelStatus> statuses{
        {"stt.parakeet", ModelStatus::downloading(0.5)},
        {"vlm.vurOnly", ModelStatus::ready()},
        {"planner.mlx:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", ModelStatus::notDownloaded()},
    };
    EXPECT_EQ(snapshot(statuses).selectedFeatureStatuses(), (FeatureModelStatuses{
                                                                {F::speechToText, ModelStatus::downloading(0.5)},
                                                                {F::windowSearch, ModelStatus::ready()},
                                                                {F::agent, ModelStatus::notDownloaded()},
                                                            }));
    // The same statuses with one registered feature: the other two drop out although their models
    // have a status.
    EXPECT_EQ(snapshot(statuses, {F::agent}).selectedFeatureStatuses(),
              (FeatureModelStatuses{{F::agent, ModelStatus::notDownloaded()}}));

    // Descriptions off, a describer on an endpoint, or a planner the inventory lacks: no entry.
    config.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::off;
    // The statuses still say vlm.vurOnly is ready, so the missing entry comes from the setting
    // alone.
    EXPECT_FALSE(snapshot(statuses).selectedFeatureStatuses().contains(F::windowSearch));
    config.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::remoteAPI;
    EXPECT_FALSE(snapshot({{"vlm.api", ModelStatus::ready()}}).selectedFeatureStatuses().contains(F::windowSearch));
    auto withoutPlanner = snapshot(statuses);
    // Takes out the planner entries after the snapshot is built, leaving a configuration that
    // selects a planner with no matching entry. The agent is then absent, not unknown.
    std::erase_if(withoutPlanner.infos,
                  [](const ModelInfo& i) { return i.descriptor.modality == ModelModality::planner; });
    EXPECT_FALSE(withoutPlanner.selectedFeatureStatuses().contains(F::agent));
}

}  // namespace
using namespace appmodel_FeatureModelStatusTests;
}  // namespace quorlane
