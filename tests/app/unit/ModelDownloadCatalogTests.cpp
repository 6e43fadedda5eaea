#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/models/ModelDownloadCatalog.hpp"
#include "dictation/Transcribing.hpp"
#include "appmodel/ModelDownloadSession.hpp"
#include "models/GroundingModelCatalog.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/Sha256.hpp"
#include "settings/Configuration.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ManualClock.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_ModelDownloadCatalogTests {

using namespace std::chrono_literals;
using Phase = ModelDownloadProgress::Phase;
using Outcome = ModelDownloadSession::Outcome;
namespace Catalog = GroundingModelCatalog;

TEST(ModelDownloadCatalog, PlansByModelID) {
    const auto configuration = Configuration::defaultValue();
    const TranscriberFactory none;
    EXPECT_FALSE(ModelDownloadCatalog::plan("stt.whisper", configuration, noInferenceTransport, none));
    for (const char* id : {"stt.appleSpeechAnalyzer", "stt.api", "transcript.api", "vlm.api", "grounding.plannerVLM", "x"})
        EXPECT_FALSE(ModelDownloadCatalog::plan(id, configuration, noInferenceTransport, none)) << id;

    const auto planner = ModelDownloadCatalog::plan("planner.mlx:owner/Name", configuration, noInferenceTransport, none);
    ASSERT_TRUE(planner);
    EXPECT_EQ(planner->expectedBytes, 3'500'000'000);
    EXPECT_EQ(planner->diskKey, "Name");
    EXPECT_FALSE(planner->prepare({}, {}));  // this build makes no on-device transport
    const auto transcript = ModelDownloadCatalog::plan("transcript.mlx:owner/Name", configuration, noInferenceTransport, none);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->expectedBytes, 0);

    EXPECT_FALSE(ModelDownloadCatalog::plan(Catalog::modelID(Catalog::locateAnything8Bit), configuration, noInferenceTransport, none));
    const auto grounding =
        ModelDownloadCatalog::plan(Catalog::modelID(Catalog::locateAnythingCppQ8), configuration, noInferenceTransport, none);
    ASSERT_TRUE(grounding);
    EXPECT_EQ(grounding->expectedBytes, 6'300'000'000);
    EXPECT_EQ(grounding->diskKey, "locate-anything-q8_0");
}

// An engine that counts what a plan asks of it.
class CountingEngine final : public Transcribing {
public:
    std::atomic<int> prepares{0};
    std::atomic<int> fetches{0};
    SpeechToTextBackend backend() const override { return SpeechToTextBackend::whisper; }
    bool prepare(std::stop_token) override {
        ++prepares;
        return true;
    }
    bool fetchModel(const ModelDownloadProgressReporter&, std::stop_token) override {
        ++fetches;
        return true;
    }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio&, std::stop_token) override {
        return std::string();
    }
};

// A speech model downloaded from the Models pane is fetched and checked, never loaded: loading
// is for takes, and a loaded copy thrown away after the download only cost memory.
TEST(ModelDownloadCatalog, ASpeechModelsPlanFetchesWithoutLoading) {
    const auto engine = std::make_shared<CountingEngine>();
    const TranscriberFactory factory = [engine](SpeechToTextBackend, const APIEndpointConfig&,
                                                const std::optional<std::string>&) { return engine; };
    const auto plan = ModelDownloadCatalog::plan("stt.whisper", Configuration::defaultValue(), noInferenceTransport, factory);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->prepare({}, {}));
    EXPECT_EQ(engine->fetches, 1);
    EXPECT_EQ(engine->prepares, 0);
}

// A grounding model fetched from a local Hub through the download session, on a manual clock.
class HubDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No repository listing: the ETag vouches for the file, as the Hub's does.
        server.routes().Get("/api/.*", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
        server.routes().Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            Sha256 digest;
            digest.update(std::string(2000, 'g'));
            response.set_header("ETag", "\"" + digest.finishHex() + "\"");
            auto step = std::make_shared<int>(0);
            response.set_chunked_content_provider("application/octet-stream", [this, step](std::size_t, httplib::DataSink& sink) {
                if ((*step)++ == 1 && holdAfterFirst && !release.wait()) return false;
                if (*step > 2) {
                    sink.done();
                    return true;
                }
                // Small pieces, each handed over whole: a test that saw a piece's report saw them all.
                const std::string piece(1000, 'g');
                sink.write(piece.data(), piece.size());
                return true;
            });
        });
        server.start();
        hub.emplace(HuggingFaceHub::endpointVariable, server.url("").c_str());
    }
    void TearDown() override { release.open(); }

    std::future<Outcome> start(std::stop_token stop = {}) {
        auto plan = ModelDownloadCatalog::plan(Catalog::modelID(Catalog::locateAnythingCppQ8), Configuration::defaultValue(),
                                               noInferenceTransport, {});
        EXPECT_TRUE(plan);
        ModelDownloadSession::Options options;
        options.expectedDeltaBytes = plan->expectedBytes;
        options.diskKey = plan->diskKey;
        return std::async(std::launch::async, [this, plan = *plan, options, stop] {
            return ModelDownloadSession::run(options, [](const std::string&) { return std::int64_t{0}; }, plan.prepare,
                                             [this](const ModelDownloadProgress& p) {
                                                 std::lock_guard lock(mutex);
                                                 shown.push_back(p);
                                             },
                                             stop, *clock, *clock);
        });
    }
    std::size_t shownCount() {
        std::lock_guard lock(mutex);
        return shown.size();
    }

    test::TempDir data;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
    std::optional<test::ScopedEnv> hub;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::atomic<int> requests{0};
    bool holdAfterFirst = false;
    test::Gate release;
    std::mutex mutex;
    std::vector<ModelDownloadProgress> shown;
    test::LocalHTTPServer server;
};

TEST_F(HubDownloadTest, AShortFileFailsAndShowsItsProgress) {
    // 2000 bytes where about 6.3 GB were expected: fetched, then not taken for the model.
    EXPECT_EQ(start().get(), Outcome::failed);
    EXPECT_EQ(requests.load(), 1);
    std::lock_guard lock(mutex);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front().phase, Phase::resolving);
    EXPECT_EQ(shown.back().phase, Phase::verifying);
    bool sawBytes = false;
    for (const auto& p : shown) sawBytes = sawBytes || (p.phase == Phase::downloading && p.completedBytes > 0);
    EXPECT_TRUE(sawBytes);
}

TEST_F(HubDownloadTest, AStalledTransferIsStoppedAndACancelledOneEndsAtOnce) {
    holdAfterFirst = true;
    auto stalled = start();
    for (int i = 0; i < 2'000'000 && shownCount() < 2; ++i) std::this_thread::yield();  // the first piece arrived
    // The tick that falls due on the way sees the time of its own due moment: the next one, armed
    // after it, sees the whole advance.
    for (int step : {0, 1}) {
        for (int i = 0; i < 200'000 && clock->pendingCount() == 0; ++i) std::this_thread::yield();
        clock->advance(step == 0 ? std::chrono::milliseconds(181s) : std::chrono::milliseconds(100));
    }
    EXPECT_EQ(stalled.get(), Outcome::stalled);
    // A stall is a cut: what arrived stays for the next try. The person's Cancel would remove it;
    // the next download here starts afresh, as after that Cancel.
    const auto models = data.path() / "quorlane" / "models";
    bool kept = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models))
        kept = kept || entry.path().extension() == ".incomplete";
    EXPECT_TRUE(kept);
    std::filesystem::remove_all(models);

    std::stop_source cancel;
    auto cancelled = start(cancel.get_token());
    for (int i = 0; i < 2'000'000 && shownCount() < 4; ++i) std::this_thread::yield();
    cancel.request_stop();
    EXPECT_EQ(cancelled.get(), Outcome::cancelled);
}

}  // namespace
using namespace app_unit_ModelDownloadCatalogTests;
}  // namespace quorlane
