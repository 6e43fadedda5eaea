/*
 * Checks that the output volume of a Bluetooth headset is held while a capture runs and restored
 * afterwards. The coordinator reads and writes the volume through a simulated device and hears of
 * changes through the callback it registered there. Time moves only when a test advances the
 * manual clock, and flush runs the coordinator's queued reactions before the results are examined.
 * A capture is represented by the guard from begin, which goes through checkpoint, live, willStop
 * and stop, or is simply released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "support/ManualClock.hpp"
#include "appmodel/SupportTelemetry.hpp"
#include "platform/audio/BluetoothOutputVolumeCoordinator.hpp"

namespace quorlane {
namespace platform_BluetoothOutputVolumeCoordinatorTests {

// A Bluetooth headset as default input and output whose volume the test moves by hand.
struct FakeHardware final : BluetoothVolumeHardware {
    std::mutex mutex;
    bool inputBluetooth = true;
    bool outputBluetooth = true;
    std::optional<ProtectedAudioOutput> output = ProtectedAudioOutput{40, "bluez_sink.AA_BB.a2dp_sink", "aa:bb"};
    float volume = 0.5f;
    bool writable = true;
    // Makes write report failure and leave the volume alone, so that a restoration can never be
    // confirmed.
    bool failWrites = false;
    // Holds accepted writes only. Tests move the volume field directly, so whatever is listed here
    // came from the coordinator.
    std::vector<float> writes;
    // Set while an observation is active and empty after its cancel, so tests read it as the sign
    // of whether the coordinator still watches the output.
    std::function<void(bool)> changed;
    int observations = 0;

    bool bluetoothInputAndOutput() override { return inputBluetooth && outputBluetooth; }
    bool defaultOutputIsBluetooth() override { return outputBluetooth; }
    std::optional<ProtectedAudioOutput> defaultOutput() override { return output; }
    // Answers only for the current output. A request about an output that has since been replaced
    // gets no value, and write below refuses it in the same way.
    std::optional<OutputAttenuation> attenuation(const ProtectedAudioOutput& o) override {
        if (!output || !(o == *output)) return std::nullopt;
        return OutputAttenuation{volume, std::nullopt};
    }
    bool canWrite(const ProtectedAudioOutput&) override { return writable; }
    std::optional<float> scalar(float, const ProtectedAudioOutput&) override { return std::nullopt; }
    bool write(float scalar, const ProtectedAudioOutput& o) override {
        if (failWrites || !output || !(o == *output)) return false;
        writes.push_back(scalar);
        volume = scalar;
        return true;
    }
    std::expected<std::unique_ptr<OutputVolumeObservation>, std::string> observe(
        const ProtectedAudioOutput&, std::function<void(bool)> callback) override {
        // Keeps a plain pointer, so the simulated hardware has to outlive the observation.
        struct Observation final : OutputVolumeObservation {
            FakeHardware* hardware;
            explicit Observation(FakeHardware* h) : hardware(h) {}
            void cancel() override { hardware->changed = nullptr; }
        };
        changed = std::move(callback);
        ++observations;
        return std::make_unique<Observation>(this);
    }
    float maximumScalar() const override { return 1.5f; }
};

// The members are initialised in the order declared, and the coordinator is built from the clock
// and hardware, so those two must stay above it. The time function shares ownership of the clock
// and reports its time in seconds, so that timers and timestamps agree.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHardware> hardware = std::make_shared<FakeHardware>();
    std::shared_ptr<BluetoothOutputVolumeCoordinator> coordinator = BluetoothOutputVolumeCoordinator::make(
        hardware, clock, [clock = clock] { return std::chrono::duration<double>(clock->now().time_since_epoch()).count(); });

    // Moves time forward in steps of 50 ms: one second is 20 steps. Rounding the quotient keeps a
    // result slightly below a whole number from losing a step.
    void advance(double seconds) {
        // Step in small slices so each queued reaction runs before the next timer.
        const int steps = static_cast<int>(std::lround(seconds / 0.05));
        for (int i = 0; i < steps; ++i) {
            clock->advance(std::chrono::milliseconds(50));
            coordinator->flush();
        }
    }
    // Changes the volume first and then reports it, because the coordinator reads the level back
    // from the hardware. Without an observer only the volume moves.
    void userSets(float volume, bool route = false) {
        hardware->volume = volume;
        if (hardware->changed) hardware->changed(route);
        coordinator->flush();
    }
};

TEST(ProtectedAudioOutput, IdentityIgnoresCaseBlanksAndTheInputOutputHalves) {
    // Surrounding blanks, letter case and the trailing half name are dropped, leaving "headset-1"
    // for both. When an address is present it decides, so two different sink names with the same
    // address are equal.
    EXPECT_EQ((ProtectedAudioOutput{1, "  Headset-1:input ", std::nullopt}.identity()), "headset-1");
    EXPECT_EQ((ProtectedAudioOutput{2, "headset-1:output", std::nullopt}.identity()), "headset-1");
    EXPECT_EQ((ProtectedAudioOutput{3, "bluez_sink.x.a2dp", std::string("aa:bb")}.identity()),
              (ProtectedAudioOutput{4, "bluez_sink.x.handsfree", std::string("aa:bb")}.identity()))
        << "a profile switch is the same headset";
}

TEST(BluetoothOutputVolumeCoordinator, NoProtectionWithoutABluetoothPair) {
    Rig rig;
    rig.hardware->outputBluetooth = false;
    // begin has three outcomes: an error, a guard, or success with a null guard when there is
    // nothing to protect. Hence the test checks for success first and for null second.
    auto guard = rig.coordinator->begin(true);
    ASSERT_TRUE(guard);
    EXPECT_EQ(*guard, nullptr);
    EXPECT_EQ(*rig.coordinator->begin(false), nullptr) << "a wired microphone needs none";
    EXPECT_TRUE(rig.hardware->writes.empty());
}

TEST(BluetoothOutputVolumeCoordinator, HoldsTheLevelDuringTheCaptureAndRestoresItAfter) {
    Rig rig;
    auto guard = rig.coordinator->begin(std::nullopt);
    ASSERT_TRUE(guard && *guard);
    (*guard)->checkpoint();
    // The report of 0.62 comes with the route flag set and is answered by a single write back to
    // 0.5.
    rig.userSets(0.62f, true);  // the headset switches profile when the microphone opens
    EXPECT_EQ(rig.hardware->writes, (std::vector<float>{0.5f}));
    // A difference of 0.0005 from the held level causes no second write, so small rounding by the
    // device does not start a loop of corrections.
    rig.userSets(0.5005f);
    EXPECT_EQ(rig.hardware->writes.size(), 1u) << "within the tolerance";
    (*guard)->live();
    rig.advance(1.0);
    rig.userSets(0.7f);
    EXPECT_EQ(rig.hardware->volume, 0.5f) << "raising is reverted";
    // From here 0.3 is the highest level allowed, so the following 0.4 is pulled back although it
    // is still below the original 0.5.
    rig.userSets(0.3f);
    EXPECT_EQ(rig.hardware->volume, 0.3f) << "lowering becomes the ceiling";
    rig.userSets(0.4f);
    EXPECT_FLOAT_EQ(rig.hardware->volume, 0.3f);

    (*guard)->willStop();
    (*guard)->stop();
    rig.coordinator->flush();
    // The level from before the capture returns, not the lowered ceiling of 0.3.
    EXPECT_FLOAT_EQ(rig.hardware->volume, 0.5f) << "the baseline comes back after the stop";
    rig.advance(1.0);
    // Confirmed: the observation is gone, so later changes are the user's own.
    EXPECT_FALSE(rig.hardware->changed);
    guard->reset();
    // Succeeds only because the previous capture has been fully let go; a capture still live would
    // make this an error.
    auto next = rig.coordinator->begin(std::nullopt);
    ASSERT_TRUE(next && *next) << "a new capture can be protected";
}

TEST(BluetoothOutputVolumeCoordinator, BusyWhileAnotherCaptureIsLiveAndBaselineKeptAcrossQuickRestart) {
    Rig rig;
    auto first = rig.coordinator->begin(std::nullopt);
    ASSERT_TRUE(first && *first);
    const auto busy = rig.coordinator->begin(std::nullopt);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Bluetooth output volume protection is already owned by another capture.");

    (*first)->stop();
    // The first guard still exists at this point. It is the stop, not the guard's destruction,
    // that lets the next begin succeed.
    rig.coordinator->flush();
    // Something raises the volume again before the restoration is confirmed; the next capture
    // still restores to the level from before the first one.
    rig.hardware->volume = 0.8f;
    // Taking the current 0.8 as the new baseline would make the raised volume permanent. begin
    // itself writes 0.5 back, with no flush needed.
    auto second = rig.coordinator->begin(std::nullopt);
    ASSERT_TRUE(second && *second);
    EXPECT_FLOAT_EQ(rig.hardware->volume, 0.5f);
}

TEST(BluetoothOutputVolumeCoordinator, UnavailableWhenTheOutputCannotBeHeld) {
    // An output that cannot be written and a missing output give the same error, so the microphone
    // is not opened in either case.
    const std::string unavailable = "Bluetooth output volume protection is unavailable; microphone start was cancelled.";
    {
        Rig rig;
        rig.hardware->writable = false;
        EXPECT_EQ(rig.coordinator->begin(std::nullopt).error(), unavailable);
    }
    {
        Rig rig;
        rig.hardware->output.reset();
        EXPECT_EQ(rig.coordinator->begin(std::nullopt).error(), unavailable);
    }
    {
        Rig rig;
        // The simulated device allows scalars up to 1.5, so 1.2 is within its range and must not
        // be mistaken for an invalid reading.
        rig.hardware->volume = 1.2f;  // boosted above normal: still a volume to keep
        auto guard = rig.coordinator->begin(std::nullopt);
        ASSERT_TRUE(guard && *guard);
    }
}

TEST(BluetoothOutputVolumeCoordinator, ReleasingTheGuardEndsTheCaptureAndAnUnconfirmedRestorationGivesUp) {
    Rig rig;
    auto guard = rig.coordinator->begin(std::nullopt);
    ASSERT_TRUE(guard && *guard);
    // With writes failing, the volume stays at 0.9 while the baseline is 0.5, so the restoration
    // keeps lacking its confirmation.
    rig.hardware->failWrites = true;
    rig.hardware->volume = 0.9f;
    guard->reset();  // no stop signal: the release ends the capture phase
    rig.coordinator->flush();
    // Six seconds are 120 steps, enough to pass the limit of five.
    rig.advance(6.0);
    EXPECT_FALSE(rig.hardware->changed) << "after 5 s without confirmation the protection lets go";
    rig.hardware->failWrites = false;
    // Writes work again, so a coordinator that still held on would now pull 0.9 back to 0.5.
    rig.userSets(0.9f);
    EXPECT_FLOAT_EQ(rig.hardware->volume, 0.9f) << "later changes of the user are left alone";
}

}  // namespace platform_BluetoothOutputVolumeCoordinatorTests
}  // namespace quorlane
