/*
 * Checks the small adapters that turn configuration, catalog and inventory data into the answers
 * the coordinator code asks for. The tests build their inputs in memory and call one adapter
 * directly, with no shared fixture, so they can run in any order. Besides plain lookups they cover
 * the fallback answers: nullopt for a model without a disk key, and zero bytes for a missing entry
 * or a null snapshot.
 */
#include <gtest/gtest.h>

#include "app/coordinator/CatalogModelReader.hpp"
#include "app/coordinator/EngineWindowManager.hpp"
#include "app/coordinator/SnapshotModelObservation.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {
namespace app_unit_CoordinatorAdapterTests {

TEST(CoordinatorAdapterTest, EngineSettingsAreCutFromTheConfiguration) {
    Configuration c;
    c.moveEnabled = false;
    c.resizeEnabled = false;
    // The two chords differ, so swapping move and resize while copying would fail the comparisons
    // below.
    c.moveChord = Chord{Modifier::control | Modifier::shift};
    c.resizeChord = Chord{Modifier::option | Modifier::shift};
    c.resizeAnchor = Anchor::nearestCorner;
    c.snap.enabled = false;
    c.minimumWindowSize = {300, 200};
    const auto settings = EngineWindowManager::settings(c);
    EXPECT_FALSE(settings.moveEnabled);
    EXPECT_FALSE(settings.resizeEnabled);
    EXPECT_EQ(settings.moveChord, c.moveChord);
    EXPECT_EQ(settings.resizeChord, c.resizeChord);
    EXPECT_EQ(settings.resizeAnchor, Anchor::nearestCorner);
    EXPECT_EQ(settings.snap, c.snap);
    EXPECT_EQ(settings.minimumWindowSize, c.minimumWindowSize);
}

TEST(CoordinatorAdapterTest, CustomTranscriptModelsNeedARunnableValidRepositoryOfAKnownType) {
    const CatalogModelReader catalog;
    struct Case {
        TextModelSpec spec;
        bool accepted;
    };
    // The first row is accepted. The others are refused for a false flag, a missing type, an
    // unknown type, and a ".." segment in the repository path.
    const std::vector<Case> cases{
        {{"acme/model", "Model", 1, true, std::string("Llama")}, true},  // the type is compared lowercased
        {{"acme/model", "Model", 1, false, std::string("llama")}, false},
        {{"acme/model", "Model", 1, true, std::nullopt}, false},
        {{"acme/model", "Model", 1, true, std::string("not-a-type")}, false},
        {{"acme/../model", "Model", 1, true, std::string("llama")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog.isSupportedCustomTranscriptModel(c.spec), c.accepted) << c.spec.repoID;

    // Speech engines keep their files under their family key; endpoints have none.
    const Configuration configuration;
    EXPECT_EQ(catalog.diskKey("stt.parakeet", configuration), std::optional<std::string>("parakeet"));
    EXPECT_EQ(catalog.diskKey("stt.api", configuration), std::nullopt);
    // An unknown id gives the same nullopt as an endpoint, so callers can't tell the two apart
    // from this result.
    EXPECT_EQ(catalog.diskKey("no.such.model", configuration), std::nullopt);
}

TEST(CoordinatorAdapterTest, SnapshotObservationReadsDiskBytesAndKeepsLiveDownloads) {
    auto snapshot = std::make_shared<ModelInventorySnapshot>();
    // The entry is stored as "Whisper" but looked up as "whisper" below, so the match must not
    // depend on case.
    snapshot->disk = ModelDiskSnapshot({{"Whisper", {4096, false}}}, 4096);
    const SnapshotModelObservation observation(snapshot);
    EXPECT_EQ(observation.diskBytes("whisper"), 4096);
    EXPECT_EQ(observation.diskBytes("parakeet"), 0);

    // The snapshot was given no feature statuses here, so merging must return the 0.4 download
    // exactly as it was passed in.
    const std::map<FeatureID, ModelStatus> shown{{FeatureID::speechToText, ModelStatus::downloading(0.4)}};
    EXPECT_EQ(observation.mergedFeatureStatuses(shown), shown);
    // A null snapshot is a valid input and reports zero bytes, the same answer as for a family
    // that isn't on disk.
    const SnapshotModelObservation empty(nullptr);
    EXPECT_EQ(empty.diskBytes("whisper"), 0);
}

}  // namespace
using namespace app_unit_CoordinatorAdapterTests;
}  // namespace quorlane
