/*
 * Builds a Parakeet and a Nemotron engine over made-up folders, asks each where its model file
 * goes, and compares the answers with the catalogue's list for the same models folder. Whisper's
 * path is put together from its runtime options instead of an engine. The engines are constructed
 * and asked for paths but not prepared, so no model is fetched.
 */
#include <gtest/gtest.h>

#include "models/ModelDownloadLocations.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/NemotronTranscriber.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "speech/WhisperRuntimeOptions.hpp"

namespace quorlane {
namespace speech_ModelDownloadLocationsTests {

namespace fs = std::filesystem;

// A Delete counts a file from before downloads were recorded as ours only at the catalogue's exact
// path: that path must be the one each speech engine fetches its file to.
TEST(ModelDownloadLocations, TheCataloguePathsAreWhereTheEnginesFetch) {
    const SpeechEngineLocations locations{"/home/p/.local/share/quorlane/models", fs::path("/home/p/.local/share")};
    const auto none = [] { return std::shared_ptr<HTTPDownloading>(); };
    // This runtime takes its folder first; the Nemotron one takes it last.
    const ParakeetTranscriber parakeet(std::make_shared<ParakeetConformerRuntime>(locations.userDataDirectory, none, ""), locations);
    const NemotronTranscriber nemotron(std::make_shared<GgufNemotronRuntime>(none, "", locations.userDataDirectory), locations,
                                       NemotronChunkSize::ms1120);
    // The variant comes from the catalogue's own constant, so this path follows if that changes.
    const auto whisper = WhisperRuntimeOptions::repositoryFolder(locations.modelsDirectory) /
                         WhisperRuntimeOptions::modelFileName(ModelDownloadLocations::whisperVariant);

    // Whole lists are compared, so an extra path in the answer would fail too.
    EXPECT_EQ(ModelDownloadLocations::catalogueFiles("Parakeet", locations.modelsDirectory),
              std::vector<fs::path>{parakeet.modelDirectory() / ParakeetConformerRuntime::fileName});
    EXPECT_EQ(ModelDownloadLocations::catalogueFiles("nemotron", locations.modelsDirectory),
              std::vector<fs::path>{nemotron.modelFolder() / NemotronModelSource::standard().fileName});
    EXPECT_EQ(ModelDownloadLocations::catalogueFiles("whisper", locations.modelsDirectory), std::vector<fs::path>{whisper});
    // An empty name, or one outside the three engines, must give no path at all.
    EXPECT_TRUE(ModelDownloadLocations::catalogueFiles("", locations.modelsDirectory).empty());
    EXPECT_TRUE(ModelDownloadLocations::catalogueFiles("Qwen3-4B-4bit", locations.modelsDirectory).empty());
}

}  // namespace speech_ModelDownloadLocationsTests
}  // namespace quorlane
