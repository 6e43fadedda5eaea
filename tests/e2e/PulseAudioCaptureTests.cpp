// The audio layer against the harness's PulseAudio server: device lists, capture of speech played
// into the null sink, a chosen microphone that vanishes mid-take, default-source changes, the
// Bluetooth output-volume protection on a sink marked as a Bluetooth headset, and the meter of
// the default sink's monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Desktop.hpp"
#include "PrivateSoundServer.hpp"
#include "Subprocess.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"
#include "dictation/WavAudioFile.hpp"
#include "platform/pulse/PulseAudioCapture.hpp"
#include "platform/pulse/PulseDevices.hpp"
#include "platform/pulse/PulseSystemAudioOutputMonitor.hpp"
#include "platform/pulse/PulseVolumeHardware.hpp"

namespace quorlane {
namespace e2e_PulseAudioCaptureTests {

using namespace std::chrono_literals;

// Runs one pactl command with a 5 s limit and hands back its raw output, final newline included. A
// failing command marks the test failed but does not stop it. The list must not be empty, as its
// first entry names the command in the failure message.
std::string pactl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = e2e::run(argv, 5s);
    EXPECT_EQ(result.exitCode, 0) << "pactl " << arguments.front() << ": " << result.error;
    return result.output;
}

// A module loaded for one test and unloaded with it.
class PulseModule {
public:
    // load-module prints the new module's index, and unload() needs it back as a bare argument, so
    // the newline is stripped. If nothing was printed, index_ stays empty and there is nothing to
    // unload.
    explicit PulseModule(const std::vector<std::string>& arguments) {
        std::vector<std::string> load{"load-module"};
        load.insert(load.end(), arguments.begin(), arguments.end());
        std::string output = pactl(load);
        output.erase(std::remove(output.begin(), output.end(), '\n'), output.end());
        index_ = output;
    }
    ~PulseModule() { unload(); }
    PulseModule(const PulseModule&) = delete;
    PulseModule& operator=(const PulseModule&) = delete;
    // Clearing the index makes a second call do nothing. A test may therefore unload the module
    // midway and the destructor will not ask for the same index again, which would fail pactl's
    // exit check.
    void unload() {
        if (!index_.empty()) pactl({"unload-module", index_});
        index_.clear();
    }

private:
    std::string index_;
};

// Puts the server's defaults back whatever the test did.
class DefaultsGuard {
public:
    // The defaults are read here, so the guard has to be constructed before the test changes them.
    // Declared ahead of the PulseModules, it is also destroyed after them, and so has the last
    // word once their sinks and sources are gone.
    DefaultsGuard() : defaults_(PulseDevices::serverDefaults()) {}
    ~DefaultsGuard() {
        // When the server could not be asked, no earlier defaults are known and none are set.
        if (!defaults_) return;
        pactl({"set-default-sink", defaults_->defaultSink});
        pactl({"set-default-source", defaults_->defaultSource});
    }

private:
    std::optional<PulseDevices::ServerDefaults> defaults_;
};

// Synthesizes the text into speech.wav. The name is fixed, so a second call with the same folder
// overwrites the first clip. The path comes back even if espeak-ng failed.
std::filesystem::path speak(const std::filesystem::path& folder, const std::string& text) {
    const auto file = folder / "speech.wav";
    const auto result = e2e::run({"espeak-ng", "-w", file.string(), text}, 20s);
    EXPECT_EQ(result.exitCode, 0) << result.error;
    return file;
}

// Root mean square, as a measure of loudness: {0.3, -0.4} gives sqrt((0.09 + 0.16) / 2), about
// 0.35. An empty take counts as 0 instead of dividing by zero.
double rmsOf(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// What an engine's handlers saw, from the audio thread.
struct Heard {
    // Guards health and firstBufferAt. The buffer count is atomic instead, so waits can poll it
    // without the lock.
    std::mutex mutex;
    std::vector<CaptureHealth> health;
    std::atomic<int> buffers{0};
    std::optional<std::chrono::steady_clock::time_point> firstBufferAt;

    // The handlers keep a pointer to this object, so the engine must be stopped or cancelled
    // before the Heard goes out of scope.
    void attach(MicrophoneCaptureEngine& engine) {
        engine.setHealthHandler([this](CaptureHealth h) {
            std::lock_guard lock(mutex);
            health.push_back(h);
        });
        // Counts level reports and ignores their values: a rising count is the tests' sign that
        // audio is flowing.
        engine.setLevelHandler([this](float) { ++buffers; });
        engine.setOnFirstBuffer([this] {
            std::lock_guard lock(mutex);
            firstBufferAt = std::chrono::steady_clock::now();
        });
    }
    // Searches the whole history, so an interruption still counts if a healthier state followed
    // it. Takes the mutex itself: the caller must not hold it.
    bool sawInterruption() {
        std::lock_guard lock(mutex);
        return std::find(health.begin(), health.end(), CaptureHealth::interrupted) != health.end();
    }
};

// The tests load devices and change the defaults: on a sound server of their own, so a test that
// dies midway leaves the shared one as the others expect it.
class PulseAudioCapture : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        // A fatal failure here also keeps the test body from running, so no test goes on without
        // its own server.
        const auto problem = sound_.start();
        ASSERT_FALSE(problem) << *problem;
        // Both variables have to be set before the first pactl call below, or that call would
        // change the defaults of the shared server.
        server_.emplace("PULSE_SERVER", sound_.address().c_str());
        runtime_.emplace("PULSE_RUNTIME_PATH", (folder_.path() / "pulse").c_str());
        // The shared desktop's defaults: the null sink, and its monitor as the input.
        pactl({"set-default-sink", "vsink"});
        pactl({"set-default-source", "vsink.monitor"});
    }

    // The order of these members matters: sound_ is built from folder_'s path. On destruction the
    // environment goes first, then the sound server, then the folder it lives in.
    test::TempDir folder_;
    e2e::PrivateSoundServer sound_{folder_.path() / "pulse"};
    std::optional<test::ScopedEnv> server_;
    std::optional<test::ScopedEnv> runtime_;
};

TEST_F(PulseAudioCapture, ListsMicrophonesInNaturalOrderWithoutMonitors) {
    QUORLANE_REQUIRE_DESKTOP();
    // Mic 10 is loaded before Mic 2, and plain text order would also put it first ('1' sorts
    // before '2'). Only comparing the numbers as numbers puts 2 ahead of 10.
    PulseModule ten({"module-remap-source", "master=vsink.monitor", "source_name=qtest_mic10",
                     "source_properties=\"device.description='Test Mic 10'\""});
    PulseModule two({"module-remap-source", "master=vsink.monitor", "source_name=qtest_mic2",
                     "source_properties=\"device.description='Test Mic 2'\""});
    PulseModule headset({"module-remap-source", "master=vsink.monitor", "source_name=qtest_btmic",
                         "source_properties=\"device.description='Test Headset' device.bus=bluetooth\""});
    const auto devices = PulseDevices::devices();
    std::vector<std::string> names;
    for (const auto& device : devices) names.push_back(device.name);
    // Gives an iterator into names, so comparing two of them compares places in the list, and
    // names.end() means the name is absent.
    const auto position = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
    ASSERT_NE(position("Test Mic 2"), names.end());
    EXPECT_LT(position("Test Mic 2"), position("Test Mic 10"));
    EXPECT_NE(position("Virtual microphone"), names.end());
    for (const auto& device : devices) EXPECT_FALSE(device.uid.ends_with(".monitor")) << device.uid;

    // Looked up by source_name, which serves as the UID, not by the description that the list
    // shows.
    const auto bluetooth = PulseDevices::resolve(std::string("qtest_btmic"));
    ASSERT_TRUE(bluetooth);
    EXPECT_TRUE(bluetooth->isBluetooth);
    EXPECT_FALSE(PulseDevices::resolve(std::string("QTEST_BTMIC"))) << "UIDs match exactly";
    EXPECT_FALSE(PulseDevices::resolve(std::string("vsink.monitor"))) << "a monitor is no microphone";
    const auto missing = PulseDevices::resolve(std::string("qtest_absent"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Selected microphone unavailable. Reconnect it or choose System Default.");
}

TEST_F(PulseAudioCapture, RecordsSpeechPlayedIntoTheSink) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    const auto wav = speak(folder.path(), "The quick brown fox jumps over the lazy dog.");
    const auto clip = WavAudioFile::read(wav);
    ASSERT_TRUE(clip);

    auto engine = ::quorlane::PulseAudioCapture::makeEngine();
    Heard heard;
    heard.attach(*engine);
    const auto requested = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->start(std::string("vmic")));
    // Playback waits until buffers arrive, so the start of the clip cannot fall before the capture
    // is running.
    ASSERT_TRUE(e2e::waitUntil([&] { return heard.buffers > 0; }, 3s));
    {
        // The lock ends with this block. The audio handlers need the same mutex, and
        // sawInterruption() below would deadlock if it were still held.
        std::lock_guard lock(heard.mutex);
        ASSERT_TRUE(heard.firstBufferAt);
        std::printf("start request -> first buffer: %.1f ms\n",
                    std::chrono::duration<double, std::milli>(*heard.firstBufferAt - requested).count());
    }
    // Blocks until the clip has played to its end, so the take spans all of it.
    const auto played = e2e::run({"paplay", "-d", "vsink", wav.string()}, 30s);
    ASSERT_EQ(played.exitCode, 0) << played.error;
    std::this_thread::sleep_for(200ms);  // the last fragments on their way
    const auto take = engine->stopAndFinalize();
    ASSERT_TRUE(take);
    EXPECT_EQ(take->sampleRate, 16000);
    EXPECT_GE(take->duration, clip->duration) << "the whole clip is in the take";
    // Room for the wait before playback, paplay's own start and the pause after it: a 2.5 s clip
    // may give a take of up to 5.5 s.
    EXPECT_LT(take->duration, clip->duration + 3);
    // The quiet around the clip lowers the take's average: 2.5 s of speech in a 3 s take keeps
    // sqrt(2.5 / 3), about 0.91 of the clip's level. Half leaves a wide margin and still rules out
    // silence.
    EXPECT_GT(rmsOf(take->samples), 0.5 * rmsOf(clip->samples)) << "speech, not silence";
    EXPECT_FALSE(heard.sawInterruption());
    const auto format = engine->lastFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->deviceName, "Virtual microphone");
}

TEST_F(PulseAudioCapture, AChosenMicrophoneThatVanishesEndsWithAnInterruptionAndKeepsItsAudio) {
    QUORLANE_REQUIRE_DESKTOP();
    auto source = std::make_unique<PulseModule>(std::vector<std::string>{
        "module-remap-source", "master=vsink.monitor", "source_name=qtest_gone"});
    auto engine = ::quorlane::PulseAudioCapture::makeEngine();
    Heard heard;
    heard.attach(*engine);
    ASSERT_TRUE(engine->start(std::string("qtest_gone")));
    // Lets some audio build up before the source goes, as the take is later expected to hold more
    // than 0.1 s.
    ASSERT_TRUE(e2e::waitUntil([&] { return heard.buffers > 20; }, 3s));
    source->unload();
    EXPECT_TRUE(e2e::waitUntil([&] { return heard.sawInterruption(); }, 3s));
    const auto take = engine->stopAndFinalize();
    ASSERT_TRUE(take) << "what was recorded before stays";
    EXPECT_GT(take->duration, 0.1);
    EXPECT_FALSE(engine->start(std::string("qtest_gone"))) << "no silent fall-back to another microphone";
    EXPECT_FALSE(engine->isCapturing());
}

TEST_F(PulseAudioCapture, FollowingTheDefaultInputNoticesItsChange) {
    QUORLANE_REQUIRE_DESKTOP();
    DefaultsGuard defaults;
    PulseModule other({"module-remap-source", "master=vsink.monitor", "source_name=qtest_other"});
    // SetUp leaves a monitor as the default source. A microphone replaces it before the start,
    // because std::nullopt follows whatever the default is.
    pactl({"set-default-source", "vmic"});
    auto engine = ::quorlane::PulseAudioCapture::makeEngine();
    Heard heard;
    heard.attach(*engine);
    ASSERT_TRUE(engine->start(std::nullopt));
    ASSERT_TRUE(e2e::waitUntil([&] { return heard.buffers > 5; }, 3s));
    EXPECT_FALSE(heard.sawInterruption());
    pactl({"set-default-source", "qtest_other"});
    EXPECT_TRUE(e2e::waitUntil([&] { return heard.sawInterruption(); }, 3s));
    engine->cancel();

    // A chosen microphone does not care about the default.
    Heard chosen;
    // A fresh Heard, since the first one keeps the interruption it saw. The same engine is used
    // again after cancel().
    chosen.attach(*engine);
    ASSERT_TRUE(engine->start(std::string("vmic")));
    ASSERT_TRUE(e2e::waitUntil([&] { return chosen.buffers > 5; }, 3s));
    // A real change, as the default was qtest_other until now. Nothing should happen, which cannot
    // be polled for, hence the fixed wait.
    pactl({"set-default-source", "vmic"});
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(chosen.sawInterruption());
    engine->cancel();
}

TEST_F(PulseAudioCapture, ProtectsABluetoothHeadsetsVolumeWhileItsMicrophoneRecords) {
    QUORLANE_REQUIRE_DESKTOP();
    DefaultsGuard defaults;
    const std::string headset = "device.bus=bluetooth device.string=AA:BB:CC:DD:EE:FF";
    // The sink comes first because the microphone is made from its monitor. Both carry the same
    // Bluetooth properties, so input and output count as Bluetooth.
    PulseModule sink({"module-null-sink", "sink_name=qtest_bt", "sink_properties='" + headset + "'"});
    PulseModule mic({"module-remap-source", "master=qtest_bt.monitor", "source_name=qtest_btin",
                     "source_properties='" + headset + "'"});
    pactl({"set-default-sink", "qtest_bt"});
    pactl({"set-default-source", "qtest_btin"});
    pactl({"set-sink-volume", "qtest_bt", "50%", "60%"});

    PulseVolumeHardware hardware;
    EXPECT_TRUE(hardware.bluetoothInputAndOutput());
    const auto output = hardware.defaultOutput();
    ASSERT_TRUE(output);
    // A failed reading becomes -1, which is far from every expected volume, so it cannot pass for
    // a match.
    const auto volumeNow = [&] { return hardware.attenuation(*output).value_or(OutputAttenuation{-1, {}}).scalar; };
    EXPECT_NEAR(volumeNow(), 0.6, 0.001) << "the loudest channel";

    auto engine = ::quorlane::PulseAudioCapture::makeEngine();
    ASSERT_TRUE(engine->start(std::nullopt));
    // Keeps the 5:6 balance of 50% and 60%: bringing the loudest channel from 90% back to 60% must
    // bring the other from 75% to 50%, which is looked for below.
    pactl({"set-sink-volume", "qtest_bt", "75%", "90%"});
    EXPECT_TRUE(e2e::waitUntil([&] { return std::abs(volumeNow() - 0.6) < 0.002; }, 2s)) << "raising is reverted";
    const auto volumes = pactl({"get-sink-volume", "qtest_bt"});
    EXPECT_NE(volumes.find("50%"), std::string::npos) << "the balance is kept: " << volumes;

    pactl({"set-sink-volume", "qtest_bt", "130%"});  // something boosts it past normal
    engine->cancel();
    EXPECT_TRUE(e2e::waitUntil([&] { return std::abs(volumeNow() - 0.6) < 0.002; }, 2s)) << "restored after the take";
    // Once confirmed, the protection lets go: the user's own change stays.
    std::this_thread::sleep_for(1500ms);
    pactl({"set-sink-volume", "qtest_bt", "30%"});
    // Time for a protection still at work to undo the change before the volume is read.
    std::this_thread::sleep_for(500ms);
    EXPECT_NEAR(volumeNow(), 0.3, 0.002);
}

TEST_F(PulseAudioCapture, MeterAndRouteStateHearWhatPlays) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    const auto wav = speak(folder.path(), "Playing some audio for the meter to hear, for a few seconds.");
    auto meter = ::quorlane::PulseAudioCapture::makeMeter();
    BluetoothAudioDelayConfiguration configuration;
    configuration.activityDetection = BluetoothAudioDelayConfiguration::ActivityDetection::meteredAudio;
    meter->apply(configuration);
    ASSERT_TRUE(e2e::waitUntil([&] { return meter->snapshot().running; }, 3s))
        << meter->snapshot().lastErrorDescription.value_or("");
    // A quiet start is established first, so that the audible state seen later can only come from
    // the player.
    EXPECT_TRUE(e2e::waitUntil([&] { return meter->isOutputRecentlyAudible(std::chrono::system_clock::now()) == false; }, 3s));

    // Started in the background, unlike in the recording test: the checks up to waitFor() have to
    // run while the clip still plays.
    auto player = e2e::Subprocess::start({"paplay", "-d", "vsink", wav.string()});
    ASSERT_TRUE(player);
    PulseSystemAudioOutputMonitor routes;
    EXPECT_TRUE(e2e::waitUntil([&] { return meter->isOutputRecentlyAudible(std::chrono::system_clock::now()) == true; }, 3s));
    EXPECT_TRUE(e2e::waitUntil([&] { return routes.audioState(std::nullopt).outputAudioIsActive; }, 2s));
    // The metered state is the caller's to supply: the true passed in here is expected back in
    // meteredOutputAudioIsActive.
    const auto state = routes.audioState(true);
    EXPECT_EQ(state.defaultOutputDeviceUID, "vsink");
    EXPECT_EQ(state.meteredOutputAudioIsActive, true);
    EXPECT_FALSE(state.defaultOutputIsBluetooth);
    player->waitFor(20s);
    // The meter answers for recent sound, so it may stay audible briefly after the player ends and
    // is polled until it falls quiet.
    EXPECT_TRUE(e2e::waitUntil([&] { return meter->isOutputRecentlyAudible(std::chrono::system_clock::now()) == false; }, 3s));
    EXPECT_FALSE(routes.audioState(std::nullopt).outputAudioIsActive);

    configuration.activityDetection = BluetoothAudioDelayConfiguration::ActivityDetection::disabled;
    meter->apply(configuration);
    // Checked without waiting: the meter must have stopped by the time apply() returns.
    EXPECT_FALSE(meter->snapshot().running);
}

}  // namespace e2e_PulseAudioCaptureTests
}  // namespace quorlane
