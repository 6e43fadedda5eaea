#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>

#include "base/Text.hpp"
#include "conformer/ConformerFixture.hpp"
#include "conformer/NemotronStream.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelFileDigests.hpp"
#include "models/ModelFileRecheck.hpp"
#include "models/Sha256.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/NemotronTranscriber.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_GgufNemotronRuntimeTests {

namespace fs = std::filesystem;
using test::ConformerFixture;

// A small random Nemotron model in the published layout, written once per test process.
const std::string& modelBytes() {
    static const std::string bytes = [] {
        static test::TempDir dir;
        const auto file = dir.path() / "model.gguf";
        const std::string command = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " '" +
                                    (fs::path(QUORLANE_CONFORMER_SCRIPTS) / "make_model.py").string() + "' '" +
                                    file.string() + "' nemotron --seed 5 --max-symbols 3";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return ConformerFixture::text(file);
    }();
    return bytes;
}

std::string sha256(const std::string& bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

// 2 s of a warbling tone: enough for the random model to say something.
std::vector<float> clip() {
    std::vector<float> out(32000);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 1.3 * t) +
                                    0.1 * std::sin(2 * M_PI * 1800 * t + 3 * std::sin(2 * M_PI * 2 * t)));
    }
    return out;
}

// A Hub on 127.0.0.1 serving the model at the pinned revision; `served` replaces its bytes.
class GgufNemotronRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        served = modelBytes();
        digest = sha256(served);
        server.routes().Get(R"(/nvidia/nemotron-speech-streaming-en-0\.6b/resolve/main/(.+))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                ++requests;
                                if (request.matches[1].str() != "nemotron-speech-streaming-en-0.6b.q8_0.gguf") {
                                    response.status = 404;
                                    return;
                                }
                                std::lock_guard lock(mutex);
                                if (gone) {
                                    response.status = 404;
                                    return;
                                }
                                response.set_header("X-Linked-Etag", "\"" + digest + "\"");
                                response.set_content(served, "application/octet-stream");
                            });
        server.start();
    }

    std::shared_ptr<NemotronTranscriber> engine(std::int64_t bytes) {
        auto source = NemotronModelSource::standard();
        source.bytes = bytes;
        auto runtime = std::make_shared<GgufNemotronRuntime>([] { return std::make_shared<CurlHTTPTransport>(); },
                                                             "http://127.0.0.1:" + std::to_string(server.port()),
                                                             dir.path() / "data", 2, source);
        return std::make_shared<NemotronTranscriber>(runtime, SpeechEngineLocations{dir.path() / "models", dir.path() / "data"});
    }
    fs::path modelFile() const {
        return dir.path() / "models" / "models" / "nvidia" / "nemotron-speech-streaming-en-0.6b" /
               "nemotron-speech-streaming-en-0.6b.q8_0.gguf";
    }

    test::TempDir dir;
    test::LogCapture logs;
    std::mutex mutex;
    std::string served;
    std::string digest;  // the one the Hub reports
    bool gone = false;   // the Hub no longer has the file
    std::atomic<int> requests{0};
    test::LocalHTTPServer server;
};

TEST_F(GgufNemotronRuntimeTest, TheEngineDownloadsTheFileThenTranscribesAndStreamsPartials) {
    const auto nemotron = engine(static_cast<std::int64_t>(served.size()));
    EXPECT_EQ(nemotron->readiness().detail,
              "Nemotron 1120 ms components missing: nemotron-speech-streaming-en-0.6b.q8_0.gguf.");
    std::vector<ModelDownloadProgress> reports;
    ASSERT_TRUE(nemotron->prepare({[&](const ModelDownloadProgress& p) { reports.push_back(p); }}, {}));
    EXPECT_EQ(fs::file_size(modelFile()), served.size());
    // The transfer's last report is whole, and the load that follows says so: the status leaves
    // "downloading" and the preparation's time limit counts the load.
    ASSERT_GE(reports.size(), 2u);
    const auto& lastByte = reports[reports.size() - 2];
    EXPECT_EQ(lastByte.phase, ModelDownloadProgress::Phase::downloading);
    EXPECT_EQ(lastByte.fractionCompleted, 1.0);
    EXPECT_EQ(lastByte.completedItems, 1);
    EXPECT_EQ(lastByte.completedBytes, static_cast<std::int64_t>(served.size()));
    EXPECT_EQ(lastByte.totalBytes, static_cast<std::int64_t>(served.size()));
    EXPECT_EQ(reports.back().phase, ModelDownloadProgress::Phase::loading);
    EXPECT_EQ(nemotron->readiness().assets, SpeechEngineReadiness::Assets::present);
    EXPECT_EQ(logs.messages("stt.nemotron").back(), "nemotron model ready (1120ms chunks)");

    // The engine's text is the stream's own over the same audio.
    const auto audio = clip();
    auto model = NemotronModel::load(modelFile());
    ASSERT_TRUE(model) << model.error().detail;
    NemotronStream direct(*model, 13, 1);
    direct.append(audio);
    const auto expected = direct.finish();
    ASSERT_FALSE(expected.empty());
    const auto result = nemotron->transcribeResult(CapturedAudio(audio, 16000), {});
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->rawText, expected);
    EXPECT_EQ(result->modelVariant, "nemotron-streaming/1120ms");

    // Live: 100 ms blocks as the pipeline delivers them; partials grow chunk by chunk.
    std::vector<std::string> partials;
    std::mutex partialMutex;
    const auto session = nemotron->makeLivePartialSession(
        [&](const std::string& text) {
            std::lock_guard lock(partialMutex);
            partials.push_back(text);
        },
        {});
    ASSERT_TRUE(session);
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        session->append(CapturedAudioChunk{std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                              audio.begin() + static_cast<std::ptrdiff_t>(at + 1600)),
                                           16000});
    {
        std::lock_guard lock(partialMutex);
        ASSERT_FALSE(partials.empty());
        EXPECT_TRUE(expected.starts_with(partials.front())) << partials.front();
    }
    session->finish();
    std::lock_guard lock(partialMutex);
    EXPECT_EQ(partials.back(), Text::trimWhitespaceAndNewlines(expected));
    EXPECT_EQ(requests, 1);  // on disk now: not fetched again
}

// Our copy damaged on disk does not load and is not the Hub's: kept until the same preparation
// has fetched it again, and runs on the fresh copy. The Hub's own copy that does not load is kept: fetching it
// again would bring the same bytes.
TEST_F(GgufNemotronRuntimeTest, AFileThatDoesNotLoadIsFetchedAgainOnlyWhenItsBytesAreNotTheHubs) {
    const auto nemotron = engine(0);
    ASSERT_TRUE(nemotron->prepare({}));
    const auto time = fs::last_write_time(modelFile());
    {
        std::fstream damage(modelFile(), std::ios::in | std::ios::out | std::ios::binary);
        damage.write("GGUX", 4);
    }
    fs::last_write_time(modelFile(), time);  // as bit rot leaves it
    std::vector<std::string> reasons;
    EXPECT_TRUE(nemotron->prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    EXPECT_TRUE(reasons.empty()) << reasons.front();
    EXPECT_EQ(requests, 2);
    // Logged once, where it arose, with the path and the reader's account.
    const auto lines = logs.messages("stt.nemotron");
    EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& line) {
                  return line.starts_with("nemotron model file " + modelFile().string() + " does not load (format): ") &&
                         line.ends_with("; its bytes are not the Hub's; kept until a download replaces it");
              }),
              1);

    {
        std::lock_guard lock(mutex);
        served.replace(0, 4, "GGUX");
        digest = sha256(served);  // the Hub's own copy
    }
    fs::remove(modelFile());
    for (int take = 0; take < 2; ++take) {
        reasons.clear();
        EXPECT_FALSE(nemotron->prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
        EXPECT_EQ(reasons, std::vector<std::string>{"the Hub's Nemotron model file is of a type this version cannot read"});
    }
    EXPECT_EQ(requests, 3);
    EXPECT_TRUE(fs::exists(modelFile()));
}

// A take while the launch's recheck has yet to prove a file changed since its check (here damaged
// with its size and time kept, so that it still loads): the take's own load hashes the bytes, and
// refuses them before the model is handed out; the same preparation fetches the file again.
TEST_F(GgufNemotronRuntimeTest, ATakeDuringTheRecheckOfADamagedFileNeverRunsOnIt) {
    const auto nemotron = engine(0);
    ASSERT_TRUE(nemotron->prepare({}));
    ASSERT_EQ(requests, 1);
    const auto time = fs::last_write_time(modelFile());
    {
        std::fstream damage(modelFile(), std::ios::in | std::ios::out | std::ios::binary);
        damage.seekp(static_cast<std::streamoff>(served.size() * 3 / 4));
        damage << std::string(64, '\x7f');
    }
    fs::last_write_time(modelFile(), time);
    const ModelFileDigests::RecheckUnderWay recheck(ModelFileDigests::shared());
    const auto record = HubFileRecord::read(modelFile());
    ASSERT_TRUE(record);
    ASSERT_EQ(ModelFileDigests::shared().finding(modelFile(), record->sha256), ModelFileDigests::Finding::checking);

    std::vector<std::string> reasons;
    EXPECT_TRUE(nemotron->prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    EXPECT_EQ(requests, 2) << "the damaged bytes were refused and fetched again";
    EXPECT_EQ(ConformerFixture::text(modelFile()), served);
    const auto lines = logs.messages("stt.nemotron");
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.find("not the Hub's") != std::string::npos;
    })) << "refused by its digest";
    const auto text = nemotron->transcribe(CapturedAudio{clip(), CapturedAudio::canonicalSampleRate}, {});
    EXPECT_TRUE(text) << "runs on the fresh file";
}

// Our file damaged with its size and time kept, and a Hub that no longer has it. Whether the
// launch's recheck proves the damage before the preparation reaches the file or the load's own
// digest finds it, the file stays as it was, and the person reads the same sentence: a take's
// preparation tries a fetch and says the damage and why the fetch failed; a prewarm's, which
// fetches nothing, says the damage.
TEST_F(GgufNemotronRuntimeTest, ADamagedFileStaysWhereItWasAndReadsTheSameWhicheverFindsItFirst) {
    struct Case {
        const char* name;
        bool recheckFirst;
        bool mayDownload;
        int requests;
        std::string reason;
    };
    const std::string notFound =
        "the model file was not found on the Hub — perhaps it has moved; a newer Quorlane may know where";
    const std::string damaged = "the Nemotron model file is damaged (its content is not the Hub's)";
    const std::vector<Case> cases{
        {"take, recheck first", true, true, 2, damaged + ", and fetching it again failed: " + notFound},
        {"take, load first", false, true, 2, damaged + ", and fetching it again failed: " + notFound},
        {"prewarm, recheck first", true, false, 1, damaged + " — download it again"},
        {"prewarm, load first", false, false, 1, damaged + " — download it again"},
    };
    const auto root = dir.path() / "models";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        requests = 0;
        {
            std::lock_guard lock(mutex);
            gone = false;
        }
        const auto nemotron = engine(0);
        ASSERT_TRUE(nemotron->prepare({}));
        nemotron->unload();
        const auto time = fs::last_write_time(modelFile());
        {
            std::fstream damage(modelFile(), std::ios::in | std::ios::out | std::ios::binary);
            damage.seekp(static_cast<std::streamoff>(served.size() * 3 / 4));
            damage << std::string(64, '\x7f');
        }
        fs::last_write_time(modelFile(), time);
        const auto rotted = ConformerFixture::text(modelFile());
        {
            std::lock_guard lock(mutex);
            gone = true;
        }
        const ModelFileDigests::RecheckUnderWay recheck(ModelFileDigests::shared());
        if (c.recheckFirst) ModelFileRecheck::prove(root, modelFile(), {});

        std::vector<std::string> reasons;
        ModelDownloadProgressReporter reporter({}, [&](const std::string& reason) { reasons.push_back(reason); });
        reporter.mayDownload = c.mayDownload;
        EXPECT_FALSE(nemotron->prepare(reporter, {}));
        EXPECT_EQ(reasons, std::vector<std::string>{c.reason});
        EXPECT_EQ(requests, c.requests);
        ASSERT_TRUE(fs::exists(modelFile())) << "a file proved wrong by its digest is kept until a download replaces it";
        EXPECT_EQ(ConformerFixture::text(modelFile()), rotted);
        const auto problem = nemotron->readiness().problem;
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->reason, damaged + " — download it again");
    }
}

TEST_F(GgufNemotronRuntimeTest, ABodyWhoseDigestIsNotTheHubsIsNotKept) {
    {
        std::lock_guard lock(mutex);
        digest = sha256("another file");
    }
    const auto nemotron = engine(static_cast<std::int64_t>(served.size()));
    EXPECT_FALSE(nemotron->prepare({}));
    EXPECT_FALSE(fs::exists(modelFile()));
    EXPECT_EQ(nemotron->readiness().assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_FALSE(nemotron->makeLivePartialSession([](const std::string&) {}, {}));
}

}  // namespace speech_GgufNemotronRuntimeTests
}  // namespace quorlane
