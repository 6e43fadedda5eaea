#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/audio/MicrophoneCaptureEngine.hpp"
#include "support/platform/WavFileMicrophoneDriver.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace platform_WavFileMicrophoneDriverTests {

TEST(WavFileMicrophoneDriver, FeedsTheCaptureEngineLikeAMicrophone) {
    test::TempDir folder;
    std::vector<float> tone(24000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
    const auto bytes = CapturedAudio(tone, 48000).wavData();
    const auto file = folder.path() / "tone.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    MicrophoneCaptureEngine::Dependencies dependencies;
    dependencies.makeDriver = [&](const std::optional<std::string>&) {
        return WavFileMicrophoneDriver::open(file, WavFileMicrophoneDriver::Options{0, false, 1});
    };
    auto engine = MicrophoneCaptureEngine::make(std::move(dependencies));
    std::atomic<std::size_t> received{0};
    engine->setSampleHandler([&](const CapturedAudioChunk& chunk) { received += chunk.samples.size(); });
    ASSERT_TRUE(engine->start(std::nullopt));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received < tone.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto take = engine->stopAndFinalize();
    ASSERT_TRUE(take);
    EXPECT_NEAR(take->duration, 0.5, 0.01);
    EXPECT_EQ(engine->lastFormat()->sampleRate, 48000);

    EXPECT_FALSE(WavFileMicrophoneDriver::open(folder.path() / "missing.wav"));
}

}  // namespace platform_WavFileMicrophoneDriverTests
}  // namespace quorlane
