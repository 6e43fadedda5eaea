#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dictation/ManagedTranscriber.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/WhisperTranscriber.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_ManagedWhisperDownloadTests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The model download as the Models pane runs it: through the managed engine, from a Hub on
// 127.0.0.1 that sends the first piece of a large file and then holds the rest back.
TEST(ManagedWhisperDownload, AStopEndsTheTransferAndKeepsWhatArrivedForTheNextDownload) {
    constexpr std::size_t total = 8 * 1024 * 1024;
    constexpr std::size_t piece = 64 * 1024;
    const std::string bytes(piece, 'x');
    test::Gate firstPieceSent, resume, ended;
    std::atomic<bool> closed{false};
    std::atomic<std::size_t> sent{0};
    test::LocalHTTPServer hub;
    hub.routes().Get(R"(/ggerganov/whisper\.cpp/resolve/main/ggml-base\.bin)",
                     [&](const httplib::Request&, httplib::Response& response) {
                         // A digest, as the Hub gives: the download is cancelled before it counts.
                         response.set_header("ETag", "\"" + std::string(64, 'a') + "\"");
                         response.set_content_provider(
                             total, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                     firstPieceSent.open();
                                     resume.wait();
                                 }
                                 if (!sink.write(bytes.data(), std::min(length, piece))) {
                                     closed = true;
                                     ended.open();
                                     return false;
                                 }
                                 if ((sent += std::min(length, piece)) >= total) ended.open();
                                 return true;
                             });
                     });
    hub.start();
    test::TempDir dir;
    auto runtime = std::make_shared<GgmlWhisperRuntime>([] { return std::make_shared<CurlHTTPTransport>(); },
                                                        "http://127.0.0.1:" + std::to_string(hub.port()), 1);
    const auto managed = ManagedTranscriber::create(
        std::make_shared<WhisperTranscriber>("base", "en", runtime, dir.path()),
        std::make_shared<SpeechModelResourceRegistry>());

    std::stop_source cancel;
    auto preparing = std::async(std::launch::async, [&] { return managed->prepare({}, cancel.get_token()); });
    ASSERT_TRUE(firstPieceSent.wait());
    // The first piece sent is not yet received: on a busy machine the stop could come before any
    // byte arrived, and then there is nothing to keep.
    const auto partial = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.path().filename() == ".ggml-base.bin.incomplete" && entry.is_regular_file() &&
                entry.file_size() > 0)
                return true;
        return false;
    };
    const auto waitUntil = std::chrono::steady_clock::now() + 15s;
    while (!partial() && std::chrono::steady_clock::now() < waitUntil) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(partial()) << "no byte of the first piece arrived";
    cancel.request_stop();
    const bool answered = preparing.wait_for(15s) == std::future_status::ready;
    resume.open();  // the Hub now tries to send the rest: the connection must be gone
    EXPECT_TRUE(answered) << "the stop did not reach the download";
    EXPECT_FALSE(preparing.get());

    ASSERT_TRUE(ended.wait(15s));
    EXPECT_TRUE(closed.load());
    EXPECT_LT(sent.load(), total);
    // A take's stop is not the person's Cancel in the Models pane: the bytes fetched stay for the
    // next download to resume, and no model file is put in place.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{".ggml-base.bin.incomplete", ".ggml-base.bin.resume"}));
}

}  // namespace speech_ManagedWhisperDownloadTests
using namespace speech_ManagedWhisperDownloadTests;
}  // namespace quorlane
