/*
 * Checks the arithmetic behind a download's progress display: merging a new report into the one
 * already shown, turning folder growth into a fraction, and the expected model sizes. The merge
 * cases are a table of previous report, incoming report, expected size and result, compared as
 * whole values, so a field that changes by accident fails too. The last test ties the size catalog
 * to the minimum that the disk checks use.
 */
#include <gtest/gtest.h>

#include "models/ModelDownloadProgress.hpp"
#include "models/ModelSizeCatalog.hpp"

namespace quorlane {
namespace models_ModelDownloadProgressTests {

using Phase = ModelDownloadProgress::Phase;
using Progress = ModelDownloadProgress;

// Takes the fraction after the byte counts, while the constructor wants it before them; the two
// item counts stay empty.
Progress bytes(Phase phase, std::optional<std::int64_t> completed, std::optional<std::int64_t> total = std::nullopt,
               std::optional<double> fraction = std::nullopt, std::optional<std::string> detail = std::nullopt) {
    return Progress(phase, fraction, completed, total, std::nullopt, std::nullopt, std::move(detail));
}

TEST(ModelDownloadProgress, MergingNeverRunsBackwards) {
    struct Case {
        const char* name;
        Progress previous;
        Progress incoming;
        // Size in bytes known beforehand; 0 means that none is known.
        std::int64_t expected;
        Progress result;
    };
    // Within one phase the larger count wins and the fraction follows from the bytes: 50 of an
    // expected 200 gives 0.25, and 150 of 100 is cut to 100 and gives 1.0. With no total at all,
    // the larger reported fraction stays, 0.3 over 0.2. A change of phase drops the old values, so
    // 900 bytes from resolving do not hold back 100 from downloading.
    const std::vector<Case> cases{
        {"a phase never steps back", bytes(Phase::verifying, std::nullopt, std::nullopt, 1.0), bytes(Phase::downloading, 10, 100),
         0, bytes(Phase::verifying, std::nullopt, std::nullopt, 1.0)},
        {"smaller counts keep the larger", bytes(Phase::downloading, 400, 1000, 0.4), bytes(Phase::downloading, 300), 0,
         bytes(Phase::downloading, 400, 1000, 0.4)},
        {"the expected size stands in for a total", bytes(Phase::resolving, std::nullopt), bytes(Phase::downloading, 50), 200,
         bytes(Phase::downloading, 50, 200, 0.25)},
        {"completed bytes are cut to the total", bytes(Phase::downloading, 10, 100), bytes(Phase::downloading, 150, 100), 0,
         bytes(Phase::downloading, 100, 100, 1.0)},
        {"without any size the reported fraction stays", bytes(Phase::downloading, 5, std::nullopt, 0.3),
         bytes(Phase::downloading, 8, std::nullopt, 0.2), 0, bytes(Phase::downloading, 8, std::nullopt, 0.3)},
        {"an earlier phase's values do not count", bytes(Phase::resolving, 900, 1000, 0.9), bytes(Phase::downloading, 100, 1000),
         0, bytes(Phase::downloading, 100, 1000, 0.1)},
        {"the previous detail stays", bytes(Phase::downloading, 1, std::nullopt, std::nullopt, "model.bin"),
         bytes(Phase::downloading, 2), 0, bytes(Phase::downloading, 2, std::nullopt, std::nullopt, "model.bin")},
        {"a later phase replaces everything", bytes(Phase::downloading, 1, 5, 0.2, "x"), bytes(Phase::loading, std::nullopt), 100,
         bytes(Phase::loading, std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_EQ(Progress::mergedForDisplay(c.previous, c.incoming, c.expected), c.result) << c.name;

    const Progress items(Phase::downloading, std::nullopt, std::nullopt, std::nullopt, 3, 10, std::nullopt);
    // Item counts follow the same rule: 2 without a total leaves 3 of 10 standing, and no fraction
    // is derived from them.
    const Progress fewer(Phase::downloading, std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt);
    EXPECT_EQ(Progress::mergedForDisplay(items, fewer, 0), items);
}

TEST(ModelDownloadProgress, GrowthFraction) {
    // Growth is the current size less the starting size, over the expected size: a folder that
    // shrank from 100 to 50 gives 0, not a negative share.
    EXPECT_EQ(Progress::growthFraction(100, 50, 10), 0.0);
    EXPECT_EQ(Progress::growthFraction(100, 150, 200), 0.25);
    // 800 bytes of growth over 200 would be 4, so the result is capped at 1.
    EXPECT_EQ(Progress::growthFraction(100, 900, 200), 1.0);
    // Without an expected size there is no fraction, which differs from 0: the folder did grow.
    EXPECT_EQ(Progress::growthFraction(100, 150, 0), std::nullopt);
}

TEST(ModelSizeCatalog, ExpectedBytes) {
    using enum SpeechToTextBackend;
    // An odd size, so the halving below has to round up: the minimum is 73'975'733.
    EXPECT_EQ(ModelSizeCatalog::expectedBytes(whisper), 147'951'465);
    EXPECT_EQ(ModelSizeCatalog::expectedBytes(nemotron), 699'872'960);
    EXPECT_EQ(ModelSizeCatalog::expectedBytes(remoteAPI), 0);
    const std::vector<SpeechToTextBackend> list{whisper, parakeet, appleSpeechAnalyzer};
    // A list gives the sum over its backends.
    EXPECT_EQ(ModelSizeCatalog::expectedBytes(list), 861'926'921);
    // The engines' minimum on disk is half of these, rounded up.
    for (const auto backend : {whisper, parakeet, nemotron})
        EXPECT_EQ(*minimumModelBytes(backend), (ModelSizeCatalog::expectedBytes(backend) + 1) / 2);
}

}  // namespace
using namespace models_ModelDownloadProgressTests;
}  // namespace quorlane
