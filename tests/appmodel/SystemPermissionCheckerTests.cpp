/*
 * Drives a SystemPermissionChecker through fake probes and checks the permissions it derives, how
 * often it asks each probe and the exact lines it logs under "permissions". The fixture and the
 * checker share one FakeProbes, so an answer set through probes_ is seen by the next checker call.
 * Tests go through current(), which only takes a snapshot, or through the request functions, which
 * may act and ask again. gtest builds a new fixture for each test, so the counters start at zero,
 * but within one test they add up unless it resets them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "appmodel/FeatureID.hpp"
#include "appmodel/SystemPermissionChecker.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace appmodel_SystemPermissionCheckerTests {

// Probes whose answers a test sets; counts how often each is asked.
class FakeProbes final : public PermissionProbes {
public:
    ProbeAnswer trusted = ProbeAnswer::no;
    // What trust turns into once the enable call has run. It lets a test script a request that
    // helps (no, then yes) or one that changes nothing (no, then no).
    ProbeAnswer trustedAfterEnable = ProbeAnswer::no;
    MicrophoneAccess microphone = MicrophoneAccess::soundServerUnreachable;
    bool screen = false;

    // Mutable because the probe methods that count here are const. The enable call is not const,
    // so its counter needs no such mark.
    mutable int trustReads = 0;
    int enables = 0;
    mutable int microphoneReads = 0;
    mutable int screenReads = 0;

    ProbeAnswer accessibilityTrust() const override {
        ++trustReads;
        return trusted;
    }
    // Overwrites the trust answer for good: later reads see the new value until a test sets it
    // back. It returns true even if trust stays no, so a checker can't take the return value for a
    // grant and has to read trust again.
    bool enableToolkitAccessibility() override {
        ++enables;
        trusted = trustedAfterEnable;
        return true;
    }
    // Ignores the stop token and answers at once, so a cancelled request can only fail through the
    // checker's own handling of the token.
    MicrophoneAccess microphoneAccess(std::stop_token) const override {
        ++microphoneReads;
        return microphone;
    }
    bool screenCaptureAllowed() const override {
        ++screenReads;
        return screen;
    }
};

class SystemPermissionCheckerTest : public ::testing::Test {
protected:
    // Must stay above checker_: members are initialised in declaration order, and the checker is
    // built from this pointer.
    std::shared_ptr<FakeProbes> probes_ = std::make_shared<FakeProbes>();
    SystemPermissionChecker checker_{probes_};
    test::LogCapture log_;

    std::vector<std::string> lines() const { return log_.messages("permissions"); }
};

TEST_F(SystemPermissionCheckerTest, CurrentAddsWhatEachProbeGrants) {
    constexpr auto yes = ProbeAnswer::yes;
    constexpr auto no = ProbeAnswer::no;
    struct Case {
        ProbeAnswer trusted;
        MicrophoneAccess microphone;
        bool screen;
        PermissionSet expected;
    };
    // Of the three microphone answers, noCaptureSource alone withholds the permission. The rows
    // also show that the probes don't influence each other: a refused microphone leaves
    // accessibility granted, and a missing trust leaves screen recording granted.
    const Case cases[] = {
        // A server that does not answer refuses nothing: dictation stays on and says so at the press.
        {no, MicrophoneAccess::soundServerUnreachable, false, {Permission::microphone}},
        {no, MicrophoneAccess::noCaptureSource, false, {}},
        {yes, MicrophoneAccess::noCaptureSource, false, {Permission::accessibility}},
        {no, MicrophoneAccess::authorized, false, {Permission::microphone}},
        {no, MicrophoneAccess::soundServerUnreachable, true, {Permission::microphone, Permission::screenRecording}},
        {yes, MicrophoneAccess::authorized, true,
         {Permission::accessibility, Permission::microphone, Permission::screenRecording}},
    };
    for (const auto& c : cases) {
        probes_->trusted = c.trusted;
        probes_->microphone = c.microphone;
        probes_->screen = c.screen;
        EXPECT_EQ(checker_.current(), PermissionStatus(c.expected)) << enumName(c.microphone);
    }
    // Nothing is cached: every snapshot asks again.
    EXPECT_EQ(probes_->trustReads, 6);
    // The loop never resets the counters, so 6 means one read for each of the six cases. Skipping
    // a probe once another had refused would leave a lower count.
    EXPECT_EQ(probes_->microphoneReads, 6);
    EXPECT_EQ(probes_->screenReads, 6);
    EXPECT_TRUE(lines().empty());
}

// A bus that does not answer has taken nothing away: accessibility stays granted on it, and no
// request is sent to a bus that would only keep silent again. Only a refusal withholds it.
TEST_F(SystemPermissionCheckerTest, OnlyARefusalWithholdsAccessibility) {
    struct Case {
        ProbeAnswer trust;
        bool granted;
        int enables;
    };
    const Case cases[] = {
        {ProbeAnswer::yes, true, 0},
        {ProbeAnswer::unknown, true, 0},
        {ProbeAnswer::no, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(enumName(c.trust));
        test::LogCapture capture;
        probes_->trusted = c.trust;
        // Enabling changes nothing in this test, so in the refused case trust is still no after
        // the request and the result stays false.
        probes_->trustedAfterEnable = c.trust;
        // Reset because the expected number of enables is per case, not a running total.
        probes_->enables = 0;
        EXPECT_EQ(checker_.current().accessibility(), c.granted);
        probes_->microphone = MicrophoneAccess::authorized;
        // With the microphone authorized, accessibility alone decides: the feature is granted for
        // yes and unknown, withheld for no. As the screen answer stays false throughout, this also
        // shows that the feature does not need screen recording.
        EXPECT_EQ(checker_.current().isGranted(requiredPermissions(FeatureID::speechToText)), c.granted);
        probes_->microphone = MicrophoneAccess::soundServerUnreachable;

        EXPECT_EQ(checker_.request(Permission::accessibility, {}), c.granted);
        EXPECT_EQ(probes_->enables, c.enables);
        // The first line reads the same on both paths, since "if untrusted" is fixed text. Whether
        // the switch was really sent shows in the enables count above, not in the log.
        EXPECT_EQ(capture.messages("permissions"),
                  (std::vector<std::string>{
                      std::string("request(accessibility): trusted=") + std::string(enumName(c.trust)) +
                          " → switching AT-SPI accessibility on if untrusted",
                      std::string("request(accessibility): result=") + (c.granted ? "true" : "false"),
                  }));
    }
}

TEST_F(SystemPermissionCheckerTest, RequestAccessibilityWhenUntrustedSwitchesAtSpiOn) {
    probes_->trustedAfterEnable = ProbeAnswer::yes;
    EXPECT_TRUE(checker_.request(Permission::accessibility, {}));
    EXPECT_EQ(probes_->enables, 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "request(accessibility): trusted=no → switching AT-SPI accessibility on if untrusted",
                           "request(accessibility): result=true",
                       }));

    // A display without XTest stays untrusted whatever the bus says.
    probes_->trusted = ProbeAnswer::no;
    // Trust had to be put back as well, because the first request left it at yes.
    probes_->trustedAfterEnable = ProbeAnswer::no;
    EXPECT_FALSE(checker_.requestAccessibility());
    EXPECT_EQ(probes_->enables, 2);
}

TEST_F(SystemPermissionCheckerTest, ScreenRecordingAlreadyAllowedWritesOneLine) {
    probes_->screen = true;
    EXPECT_TRUE(checker_.request(Permission::screenRecording, {}));
    // One read: a preflight that succeeds ends the request without a second capture.
    EXPECT_EQ(probes_->screenReads, 1);
    EXPECT_EQ(lines(), std::vector<std::string>{"request(screenRecording): preflight=true → already granted"});
}

TEST_F(SystemPermissionCheckerTest, ScreenRecordingNotAllowedCapturesAgain) {
    EXPECT_FALSE(checker_.request(Permission::screenRecording, {}));
    // Two reads: the preflight and one new capture. The fake answers false both times, so the
    // request fails.
    EXPECT_EQ(probes_->screenReads, 2);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "request(screenRecording): preflight=false → capturing the X11 root window again",
                           "request(screenRecording): result granted=false",
                       }));
}

TEST_F(SystemPermissionCheckerTest, MicrophoneRequestLogsThePriorStatus) {
    struct Case {
        MicrophoneAccess access;
        bool granted;
        const char* name;
    };
    // The names are spelled out instead of taken from enumName(), which pins the literal text of
    // the log line.
    const Case cases[] = {
        {MicrophoneAccess::authorized, true, "authorized"},
        {MicrophoneAccess::noCaptureSource, false, "noCaptureSource"},
        {MicrophoneAccess::soundServerUnreachable, true, "soundServerUnreachable"},
    };
    for (const auto& c : cases) {
        test::LogCapture capture;
        probes_->microphone = c.access;
        EXPECT_EQ(checker_.request(Permission::microphone, {}), c.granted);
        // Tells the two granted cases apart: request() is true for authorized and for
        // soundServerUnreachable, but only the second means that no server answered.
        EXPECT_EQ(checker_.soundServerMissing(), c.access == MicrophoneAccess::soundServerUnreachable);
        // The reconnect line is expected even when the prior status is already authorized, unlike
        // screen recording, where a good preflight ends the request.
        EXPECT_EQ(capture.messages("permissions"),
                  (std::vector<std::string>{
                      std::string("request(microphone): preStatus=") + c.name +
                          " → connecting to the PulseAudio server again",
                      std::string("request(microphone): result granted=") + (c.granted ? "true" : "false"),
                  }));
    }
}

TEST_F(SystemPermissionCheckerTest, CancelledRequestsNeverReportSuccess) {
    probes_->microphone = MicrophoneAccess::authorized;
    std::stop_source stop;
    stop.request_stop();
    // The fake would answer authorized, so false can only come from the stopped token.
    EXPECT_FALSE(checker_.request(Permission::microphone, stop.get_token()));
    EXPECT_FALSE(checker_.request(Permission::screenRecording, stop.get_token()));
}

}  // namespace
using namespace appmodel_SystemPermissionCheckerTests;
}  // namespace quorlane
