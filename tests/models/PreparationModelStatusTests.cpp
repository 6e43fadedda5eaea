/*
 * Feeds sequences of download reports to the mapping that turns them into model statuses and
 * compares each answer in turn. The mapping keeps state between reports, so the same phase can
 * give different answers depending on what came before.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models/PreparationModelStatus.hpp"

namespace quorlane {
namespace models_PreparationModelStatusTests {

using Phase = ModelDownloadProgress::Phase;

// Sets only the phase and the fraction; the other details stay empty.
ModelDownloadProgress at(Phase phase, std::optional<double> fraction = std::nullopt) {
    return ModelDownloadProgress(phase, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// What a take's row and a Models-pane download show as one preparation goes on: "downloading" only
// while bytes come, left once a later phase starts, and never for a model already on disk.
TEST(PreparationModelStatus, DownloadingOnlyWhileBytesArrive) {
    // Reports and statuses pair up by index, so both lists need the same length.
    struct Case {
        const char* name;
        std::vector<ModelDownloadProgress> reports;
        std::vector<std::optional<ModelStatus>> statuses;
    };
    // An empty status means there is nothing new to show. The first later phase after a download
    // gives "loading" once: verifying triggers it in the first case, so the loading report after
    // it gives nothing. Without a download before it, verifying gives nothing either. In the last
    // case resolving does not end the download, so the loading report after it still does.
    const std::vector<Case> cases{
        {"fetched, checked and loaded",
         {at(Phase::resolving), at(Phase::downloading, 0.25), at(Phase::downloading, 1), at(Phase::verifying),
          at(Phase::loading, 0.5)},
         {std::nullopt, ModelStatus::downloading(0.25), ModelStatus::downloading(1), ModelStatus::loading(), std::nullopt}},
        {"loaded straight from disk",
         {at(Phase::resolving), at(Phase::verifying), at(Phase::loading, 0), at(Phase::loading, 1)},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"a size not known", {at(Phase::downloading), at(Phase::loading)}, {ModelStatus::downloading(), ModelStatus::loading()}},
        {"a second file after the first was loaded",
         {at(Phase::downloading, 1), at(Phase::loading), at(Phase::downloading, 0.5), at(Phase::resolving), at(Phase::loading)},
         {ModelStatus::downloading(1), ModelStatus::loading(), ModelStatus::downloading(0.5), std::nullopt, ModelStatus::loading()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh mapping, or a download remembered from the previous case would
        // change its first answers.
        PreparationModelStatus mapping;
        std::vector<std::optional<ModelStatus>> statuses;
        for (const auto& report : c.reports) statuses.push_back(mapping.next(report));
        EXPECT_EQ(statuses, c.statuses);
    }
}

}  // namespace models_PreparationModelStatusTests
}  // namespace quorlane
