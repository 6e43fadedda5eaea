#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "dictation/CapturedAudio.hpp"
#include "dictation/LivePartialTranscribing.hpp"
#include "dictation/ManagedTranscriber.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "speech/AppleSpeechTranscriber.hpp"
#include "speech/STTFactory.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/UnavailableParakeetRuntime.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_STTFactoryTests {

using enum SpeechToTextBackend;
using test::LocalHTTPServer;
using test::ScopedEnv;

class STTFactoryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    STTFactory::Runtimes runtimes = [&] {
        auto r = STTFactory::Runtimes::standard();
        r.locations = SpeechEngineLocations{dir / "models", dir.path()};
        // Nothing here may reach the real Hub or the user's own folders.
        r.parakeet = std::make_shared<UnavailableParakeetRuntime>(dir.path());
        r.nemotron = std::make_shared<GgufNemotronRuntime>([] { return std::make_shared<CurlHTTPTransport>(); },
                                                           "http://127.0.0.1:9", dir.path());
        return r;
    }();
};

TEST_F(STTFactoryTest, ChoosesTheEngineForEachBackendAndFallsBackToSystemSpeech) {
    const APIEndpointConfig endpoint{"http://127.0.0.1:9/v1", "", "whisper-1"};
    struct Row {
        SpeechToTextBackend requested;
        APIEndpointConfig api;
        SpeechToTextBackend built;
        bool live;
    };
    const Row rows[] = {
        {appleSpeechAnalyzer, {}, appleSpeechAnalyzer, false},
        {whisper, {}, whisper, false},
        {parakeet, {}, parakeet, false},
        {nemotron, {}, nemotron, true},
        {localAPI, endpoint, localAPI, false},
        {remoteAPI, endpoint, remoteAPI, false},
        {remoteAPI, APIEndpointConfig::empty(), appleSpeechAnalyzer, false},
        {localAPI, {"http://127.0.0.1:9/v1", "", ""}, appleSpeechAnalyzer, false},  // no model
        {localAPI, {"not a url", "", "whisper-1"}, appleSpeechAnalyzer, false},
    };
    for (const auto& row : rows) {
        const auto engine = STTFactory::make(row.requested, row.api, std::nullopt, runtimes);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->backend(), row.built) << enumName(row.requested);
        EXPECT_EQ(dynamic_cast<LivePartialTranscribing*>(engine.get()) != nullptr, row.live) << enumName(row.requested);
        // Nothing is loaded by building.
        EXPECT_FALSE(engine->readiness().prepared) << enumName(row.requested);
    }
}

TEST_F(STTFactoryTest, EveryEngineComesWrappedAndTwoCallsGiveIndependentEngines) {
    const auto first = STTFactory::make(whisper, {}, "en-US", runtimes);
    const auto second = STTFactory::make(whisper, {}, "en-US", runtimes);
    EXPECT_NE(first, second);
    EXPECT_NE(dynamic_cast<ManagedTranscriber*>(first.get()), nullptr);
    // The unwrapped engine of the system recogniser keeps the configured language.
    const auto native = STTFactory::makeNative(appleSpeechAnalyzer, {}, " de-DE ", runtimes);
    const auto* system = dynamic_cast<AppleSpeechTranscriber*>(native.get());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->requestedLocale(), "de-DE");
    // The factory closure has the same shape and answers the same choices.
    const auto factory = STTFactory::factory(runtimes);
    EXPECT_EQ(factory(nemotron, APIEndpointConfig::empty(), std::nullopt)->backend(), nemotron);
}

TEST_F(STTFactoryTest, EndpointEnginesTakeTheKeyOfTheirOwnVariableOnly) {
    LocalHTTPServer server;
    std::mutex mutex;
    std::vector<std::string> authorizations;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        authorizations.push_back(request.has_header("Authorization") ? request.get_header_value("Authorization") : "-");
        response.set_content(R"({"text":" ok "})", "application/json");
    });
    server.start();
    const std::string base = server.url("/v1");
    ScopedEnv openAI("OPENAI_API_KEY", "sk-remote");
    ScopedEnv local("QUORLANE_STT_API_KEY", "sk-local");

    struct Row {
        SpeechToTextBackend backend;
        std::string storedKey;
    };
    const Row rows[] = {{remoteAPI, ""}, {localAPI, ""}, {remoteAPI, "sk-stored"}};
    const CapturedAudio clip({0.1f, 0.2f}, 16000);
    for (const auto& row : rows) {
        const auto engine = STTFactory::make(row.backend, {base, row.storedKey, "whisper-1"}, std::nullopt, runtimes);
        const auto text = engine->transcribe(clip, {});
        ASSERT_TRUE(text.has_value()) << describe(text.error());
        EXPECT_EQ(*text, "ok");
    }
    {
        ScopedEnv noKey("OPENAI_API_KEY", nullptr);
        EXPECT_TRUE(STTFactory::make(remoteAPI, {base, "", "whisper-1"}, std::nullopt, runtimes)->transcribe(clip, {}));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(authorizations,
              (std::vector<std::string>{"Bearer sk-remote", "Bearer sk-local", "Bearer sk-stored", "-"}));
}

TEST_F(STTFactoryTest, TheParakeetEngineFetchesItsGgufFileFromTheHubOnlyWhenPrepared) {
    LocalHTTPServer hub;
    std::mutex mutex;
    std::vector<std::string> paths;
    hub.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        paths.push_back(request.path);
        response.status = 404;
    });
    hub.start();
    ScopedEnv endpoint("QUORLANE_HF_ENDPOINT", hub.url("").c_str());
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    auto standard = STTFactory::Runtimes::standard();
    standard.locations = runtimes.locations;

    const auto engine = STTFactory::make(parakeet, {}, std::nullopt, standard);
    EXPECT_EQ(engine->readiness().assets, SpeechEngineReadiness::Assets::missing);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(paths.empty());
    }
    EXPECT_FALSE(engine->prepare({}));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(paths.empty());
        EXPECT_NE(paths.back().find("nvidia/parakeet-tdt-0.6b-v3"), std::string::npos) << paths.back();
    }
    const auto text = engine->transcribe(CapturedAudio({0.1f, 0.2f}, 16000), {});
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(describe(text.error()).find("model not loaded"), std::string::npos) << describe(text.error());
    // Nothing was kept anywhere below the test's folders.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".gguf") << entry.path();
}

TEST_F(STTFactoryTest, TheWhisperEngineFetchesItsModelFromTheHubOnlyWhenPrepared) {
    LocalHTTPServer hub;
    std::mutex mutex;
    std::vector<std::string> paths;
    hub.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        paths.push_back(request.path);
        response.status = 404;
    });
    hub.start();
    ScopedEnv endpoint("QUORLANE_HF_ENDPOINT", hub.url("").c_str());
    auto standard = STTFactory::Runtimes::standard();
    standard.locations = runtimes.locations;

    const auto engine = STTFactory::make(whisper, {}, std::nullopt, standard);
    EXPECT_EQ(engine->readiness().assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_FALSE(engine->readiness().permitsAutomaticPreparation());
    EXPECT_FALSE(engine->prepare({}));
    {
        std::lock_guard lock(mutex);
        // The listing first: it tells the file's size and checksum.
        EXPECT_EQ(paths, (std::vector<std::string>{"/api/models/ggerganov/whisper.cpp/tree/main",
                                                   "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin"}));
    }
    const auto text = engine->transcribe(CapturedAudio({0.1f, 0.2f}, 16000), {});
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(describe(text.error()).find("model not loaded"), std::string::npos) << describe(text.error());
    EXPECT_FALSE(std::filesystem::exists(dir / "models" / "models" / "ggerganov" / "whisper.cpp" / "ggml-base.bin"));
}

TEST_F(STTFactoryTest, TheNemotronEngineFetchesItsModelFromTheHubOnlyWhenPrepared) {
    LocalHTTPServer hub;
    std::mutex mutex;
    std::vector<std::string> paths;
    hub.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        paths.push_back(request.path);
        response.status = 404;
    });
    hub.start();
    ScopedEnv endpoint("QUORLANE_HF_ENDPOINT", hub.url("").c_str());
    auto standard = STTFactory::Runtimes::standard();
    standard.locations = runtimes.locations;

    const auto engine = STTFactory::make(nemotron, {}, std::nullopt, standard);
    EXPECT_EQ(engine->readiness().assets, SpeechEngineReadiness::Assets::missing);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(paths.empty());
    }
    EXPECT_FALSE(engine->prepare({}));
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(paths.begin(), paths.end(),
                            "/nvidia/nemotron-speech-streaming-en-0.6b/resolve/main/nemotron-speech-streaming-en-0.6b.q8_0.gguf"),
                  paths.end());
    }
    const auto text = engine->transcribe(CapturedAudio({0.1f, 0.2f}, 16000), {});
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(describe(text.error()).find("model not loaded"), std::string::npos) << describe(text.error());
}

}  // namespace
using namespace speech_STTFactoryTests;
}  // namespace quorlane
