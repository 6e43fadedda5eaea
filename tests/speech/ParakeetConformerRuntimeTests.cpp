#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <fstream>
#include <mutex>

#include "conformer/ConformerFixture.hpp"
#include "conformer/ConformerWeights.hpp"
#include "dictation/CapturedAudio.hpp"
#include "models/HubFileRecord.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_ParakeetConformerRuntimeTests {

using test::ConformerFixture;

// A Hub on 127.0.0.1 serving one small random Parakeet file with its listing; counts the
// downloads of the file.
class ParakeetHub {
public:
    explicit ParakeetHub(std::string file, std::string listedDigest = {}) : file_(std::move(file)) {
        if (listedDigest.empty()) {
            Sha256 digest;
            digest.update(file_);
            listedDigest = digest.finishHex();
        }
        const std::string listing = R"([{"type":"file","path":"parakeet-tdt-0.6b-v3.q8_0.gguf","size":)" +
                                    std::to_string(file_.size()) + R"(,"lfs":{"oid":")" + listedDigest +
                                    R"(","size":)" + std::to_string(file_.size()) + "}}]";
        server_.routes().Get("/api/models/nvidia/parakeet-tdt-0.6b-v3/tree/main",
                             [listing](const httplib::Request&, httplib::Response& response) {
                                 response.set_content(listing, "application/json");
                             });
        server_.routes().Get("/nvidia/parakeet-tdt-0.6b-v3/resolve/main/parakeet-tdt-0.6b-v3.q8_0.gguf",
                             [this](const httplib::Request&, httplib::Response& response) {
                                 {
                                     std::lock_guard lock(mutex_);
                                     ++downloads_;
                                 }
                                 response.set_content(file_, "application/octet-stream");
                             });
        server_.start();
    }
    std::string url() { return server_.url(""); }
    int downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }

private:
    std::string file_;
    std::mutex mutex_;
    int downloads_ = 0;
    test::LocalHTTPServer server_;
};

struct ParakeetSetup {
    test::TempDir dir;
    std::string model = ConformerFixture::text(
        ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37) / "model.gguf");

    // `publishedBytes`: the size built into the program, by default the Hub's.
    std::shared_ptr<ParakeetConformerRuntime> runtime(const std::string& hub, std::int64_t publishedBytes = 0) {
        return std::make_shared<ParakeetConformerRuntime>(
            dir.path(), [] { return std::make_shared<CurlHTTPTransport>(); }, hub, 2,
            publishedBytes > 0 ? publishedBytes : static_cast<std::int64_t>(model.size()));
    }
    SpeechEngineLocations locations() { return {dir / "models", dir.path()}; }
};

TEST(ParakeetConformerRuntime, DownloadsOnceWithProgressThenTranscribesOffline) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::missing);

    std::vector<ModelDownloadProgress> reports;
    const ModelDownloadProgressReporter reporter{[&](const ModelDownloadProgress& p) { reports.push_back(p); }};
    ASSERT_TRUE(engine.prepare(reporter, {}));
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::present);
    // The transfer counts bytes, as a person reads them ("15.6 MB of 148 MB"), not "0 of 1 files".
    std::vector<ModelDownloadProgress> downloading;
    std::ranges::copy_if(reports, std::back_inserter(downloading),
                         [](const auto& p) { return p.phase == ModelDownloadProgress::Phase::downloading; });
    ASSERT_FALSE(downloading.empty());
    for (const auto& p : downloading) {
        EXPECT_TRUE(p.completedBytes);
        EXPECT_EQ(p.totalBytes, static_cast<std::int64_t>(setup.model.size()));
    }
    EXPECT_EQ(downloading.back().completedBytes, static_cast<std::int64_t>(setup.model.size()));
    EXPECT_TRUE(std::filesystem::exists(engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf"));

    const auto audio = ConformerFixture::floats(ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37) / "audio.f32");
    const auto text = engine.transcribe(CapturedAudio(audio, 16000), {});
    ASSERT_TRUE(text) << describe(text.error());
    EXPECT_FALSE(text->empty());
    // Another rate is resampled first.
    std::vector<float> slower(audio.size() / 2);
    for (std::size_t i = 0; i < slower.size(); ++i) slower[i] = audio[2 * i];
    EXPECT_TRUE(engine.transcribe(CapturedAudio(slower, 8000), {}));

    // A second engine over the same folder loads without fetching.
    ParakeetTranscriber again(setup.runtime(hub.url()), setup.locations());
    EXPECT_TRUE(again.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
}

TEST(ParakeetConformerRuntime, AFileThatDoesNotLoadIsRemovedAndFetchedAgain) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model);
    auto runtime = setup.runtime(hub.url());
    ParakeetTranscriber engine(runtime, setup.locations());
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    std::filesystem::create_directories(file.parent_path());
    // The right size, the wrong bytes: it counts as present until it fails to load.
    std::string damaged = setup.model;
    damaged[3] = 'X';
    std::ofstream(file, std::ios::binary) << damaged;
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::present);
    std::vector<std::string> reasons;
    EXPECT_FALSE(engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(hub.downloads(), 0);
    EXPECT_EQ(reasons, std::vector<std::string>{"the Parakeet model file was damaged and has been removed; download it again"});
    EXPECT_TRUE(engine.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
}

// The Hub's file is sound but its weights are of a type this version does not read (F16 where
// Q8_0 is read): it is no damaged file. It is kept, the person is told so, and it is not fetched
// again take after take.
TEST(ParakeetConformerRuntime, AFileOfATypeThisVersionCannotReadIsKeptAndNotFetchedAgain) {
    ParakeetSetup setup;
    setup.model = ConformerFixture::text(
        ConformerFixture::make("parakeet-f16", "parakeet --seed 1 --linear-type f16", 0) / "model.gguf");
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    const std::string sentence = "the Hub's Parakeet model file is of a type this version cannot read";
    for (int take = 0; take < 3; ++take) {
        std::vector<std::string> reasons;
        EXPECT_FALSE(engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
        EXPECT_EQ(reasons, std::vector<std::string>{sentence});
    }
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_EQ(std::filesystem::file_size(file), setup.model.size());
    const auto readiness = engine.readiness();
    EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_EQ(readiness.problem, (SpeechEngineReadiness::Problem{sentence, ModelStatus::Cause::unreadableType}));
}

// A mark left by a reader of another version (one that read fewer types, say) binds nothing: the
// file loads without a new download. The reader of this version honours its own mark.
TEST(ParakeetConformerRuntime, AMarkOfAnotherReaderIsNotHonouredButItsOwnIs) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    ASSERT_TRUE(engine.prepare({}));
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    ASSERT_TRUE(HubFileRecord::markUnreadable(file, "conformer GGUF reader 0 (Q8_0)"));

    ParakeetTranscriber later(setup.runtime(hub.url()), setup.locations());
    EXPECT_EQ(later.readiness().assets, SpeechEngineReadiness::Assets::present);
    EXPECT_TRUE(later.prepare({}));

    ASSERT_TRUE(HubFileRecord::markUnreadable(file, std::string(ConformerWeights::reader)));
    ParakeetTranscriber marked(setup.runtime(hub.url()), setup.locations());
    EXPECT_EQ(marked.readiness().problem,
              (SpeechEngineReadiness::Problem{"the Hub's Parakeet model file is of a type this version cannot read",
                                              ModelStatus::Cause::unreadableType}));
    EXPECT_FALSE(marked.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
}

TEST(ParakeetConformerRuntime, ADigestOtherThanTheHubsKeepsNothing) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model, std::string(64, 'a'));
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    EXPECT_FALSE(engine.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_FALSE(std::filesystem::exists(engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf"));
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::missing);
}

// The Hub's file is no longer the size this program was built with: it is fetched once and kept,
// judged by what the Hub listed. Cut short on disk, it is known as incomplete and fetched again.
TEST(ParakeetConformerRuntime, TheHubsListingDecidesWhetherTheFileOnDiskIsWhole) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model);
    const auto published = static_cast<std::int64_t>(setup.model.size()) + 4096;
    ParakeetTranscriber engine(setup.runtime(hub.url(), published), setup.locations());
    ASSERT_TRUE(engine.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
    ParakeetTranscriber again(setup.runtime(hub.url(), published), setup.locations());
    EXPECT_EQ(again.readiness().assets, SpeechEngineReadiness::Assets::present);
    EXPECT_TRUE(again.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);

    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    std::filesystem::resize_file(file, setup.model.size() / 2);
    ParakeetTranscriber cut(setup.runtime(hub.url(), published), setup.locations());
    const auto readiness = cut.readiness();
    EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_EQ(readiness.problem, (SpeechEngineReadiness::Problem{"the Parakeet model file is incomplete — download it again",
                                                                 ModelStatus::Cause::unspecified}));
    EXPECT_TRUE(cut.prepare({}));
    EXPECT_EQ(hub.downloads(), 2);
    EXPECT_EQ(std::filesystem::file_size(file), setup.model.size());
    EXPECT_FALSE(cut.readiness().problem);
}

}  // namespace speech_ParakeetConformerRuntimeTests
}  // namespace quorlane
