/*
 * Puts a folder where each of three engines expects its model file, then checks what readiness and
 * prepare report. Each table row gives a way to build one engine and the path its file should
 * have; the loop makes a fresh temporary folder, plants the obstacle, builds the engine and runs
 * the same checks. The local server and its request count are shared by the rows, so a fetch by
 * one engine also fails the rows after it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "net/CurlHTTPTransport.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/NemotronTranscriber.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "speech/WhisperTranscriber.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_ModelFileInTheWayTests {

namespace fs = std::filesystem;

// A folder of the person's where an engine's model file goes: no engine takes it for a model,
// fetches anything or removes it; readiness and preparing say plainly what is in the way, and
// where.
TEST(ModelFileInTheWay, AFolderAtTheModelFilesPathIsNamedAndKeptAndNothingIsFetched) {
    test::LocalHTTPServer hub;
    int requests = 0;
    // The pattern matches any path, so a GET is counted whatever file it asks for.
    hub.routes().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.status = 404;
    });
    hub.start();
    const auto transport = [] { return std::make_shared<CurlHTTPTransport>(); };

    struct Case {
        const char* name;
        // Takes the folder as an argument because each row's temporary folder exists only inside
        // the loop.
        std::function<std::shared_ptr<Transcribing>(const fs::path&)> engine;
        fs::path file;  // below the test's folder
        const char* model;
    };
    const Case cases[] = {
        {"Parakeet",
         [&](const fs::path& dir) {
             // Models and data get separate folders, so the expected path also pins which of the
             // two holds the file.
             return std::make_shared<ParakeetTranscriber>(
                 std::make_shared<ParakeetConformerRuntime>(dir / "data", transport, hub.url(""), 1),
                 SpeechEngineLocations{dir / "models", dir / "data"});
         },
         "models/speech-runtime/models/parakeet-tdt-0.6b-v3/parakeet-tdt-0.6b-v3.q8_0.gguf", "Parakeet"},
        {"Nemotron",
         [&](const fs::path& dir) {
             // The path below begins with "models" twice: the first is the test's own folder, the
             // second belongs to the engine's layout.
             return std::make_shared<NemotronTranscriber>(
                 std::make_shared<GgufNemotronRuntime>(transport, hub.url(""), dir / "data", 1),
                 SpeechEngineLocations{dir / "models", dir / "data"});
         },
         "models/models/nvidia/nemotron-speech-streaming-en-0.6b/nemotron-speech-streaming-en-0.6b.q8_0.gguf",
         "Nemotron"},
        {"Whisper",
         [&](const fs::path& dir) {
             return std::make_shared<WhisperTranscriber>(
                 "base", std::nullopt, std::make_shared<GgmlWhisperRuntime>(transport, hub.url(""), 1), dir / "models");
         },
         "models/models/ggerganov/whisper.cpp/ggml-base.bin", "Whisper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir.path() / c.file;
        // The last part of the path, named like the model file, becomes a folder too.
        fs::create_directories(file);
        // The temporary stream closes at the end of this statement, so the note is written before
        // the engine looks.
        std::ofstream(file / "notes.txt") << "mine";
        const auto engine = c.engine(dir.path());
        const std::string sentence = "something else is in the way at " + file.string() + ", where the " + c.model +
                                     " model file goes — move it away and try again";

        // Asked before prepare, so the problem must be found without a failed preparation to learn
        // it from.
        const auto readiness = engine->readiness();
        EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::missing);
        EXPECT_EQ(readiness.problem, (SpeechEngineReadiness::Problem{sentence, ModelStatus::Cause::inTheWay}));
        // The file's place is taken, not the file missing: the detail says what is there.
        EXPECT_EQ(readiness.detail.find("components missing"), std::string::npos) << readiness.detail;

        std::vector<std::string> reasons;
        EXPECT_FALSE(engine->prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
        // One entry exactly: the reason is reported once, in the same words readiness used.
        EXPECT_EQ(reasons, std::vector<std::string>{sentence});
        EXPECT_EQ(requests, 0);
        EXPECT_TRUE(fs::is_regular_file(file / "notes.txt"));
    }
}

}  // namespace speech_ModelFileInTheWayTests
}  // namespace quorlane
