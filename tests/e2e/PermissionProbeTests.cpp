// The permission probes against the private desktop: XInput2 and XTest on Xvfb plus the AT-SPI
// bus for accessibility, PulseAudio's default source for the microphone, a root-window capture
// for the screen; and what they answer when each of those is missing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "appmodel/SystemPermissionChecker.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/PrivateAccessibilitySession.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/permissions/DesktopPermissionProbes.hpp"
#include "platform/permissions/X11Probe.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_PermissionProbeTests {

using namespace std::chrono_literals;
using test::ScopedEnv;

RunResult a11yStatus(const std::string& session, const std::vector<std::string>& call) {
    std::vector<std::string> argv{"dbus-send", "--bus=" + session, "--print-reply=literal", "--reply-timeout=5000",
                                  "--dest=org.a11y.Bus", "/org/a11y/bus"};
    argv.insert(argv.end(), call.begin(), call.end());
    return run(argv);
}

bool isEnabledReadsTrue(const std::string& session) {
    const auto result =
        a11yStatus(session, {"org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"});
    return result.exitCode == 0 && result.output.find("boolean true") != std::string::npos;
}

class DesktopProbes : public ::testing::Test {
protected:
    void SetUp() override { QUORLANE_REQUIRE_DESKTOP(); }

    std::shared_ptr<DesktopPermissionProbes> probes_ = std::make_shared<DesktopPermissionProbes>();
};

TEST_F(DesktopProbes, EveryPermissionIsGrantedOnTheDesktop) {
    EXPECT_EQ(probes_->accessibilityTrust(), ProbeAnswer::yes);
    EXPECT_EQ(probes_->microphoneAccess({}), MicrophoneAccess::authorized);
    EXPECT_TRUE(probes_->screenCaptureAllowed());

    SystemPermissionChecker checker(probes_);
    EXPECT_EQ(checker.current(),
              PermissionStatus({Permission::accessibility, Permission::microphone, Permission::screenRecording}));
    EXPECT_TRUE(checker.request(Permission::microphone, {}));
    EXPECT_TRUE(checker.request(Permission::screenRecording, {}));
    EXPECT_TRUE(makeSystemPermissionChecker().current().isFullyGranted());
}

TEST_F(DesktopProbes, NoDisplayGrantsNeitherAccessibilityNorScreen) {
    for (const char* display : {static_cast<const char*>(nullptr), "", ":99999"}) {
        SCOPED_TRACE(display ? display : "unset");
        ScopedEnv env("DISPLAY", display);
        EXPECT_EQ(probes_->accessibilityTrust(), ProbeAnswer::no);
        EXPECT_FALSE(probes_->screenCaptureAllowed());
    }
    EXPECT_TRUE(probes_->screenCaptureAllowed());
}

// The probes speak to the server directly: a server without XTest cannot be trusted with input,
// and one that went away answers no to everything without touching the process.
TEST_F(DesktopProbes, AServerWithoutXTestOrGoneIsNotTrusted) {
    PrivateXServer server;
    ASSERT_TRUE(server.start(false, {"-extension", "XTEST"}));
    ScopedEnv env("DISPLAY", server.display().c_str());
    ScopedEnv noAuthority("XAUTHORITY", nullptr);
    EXPECT_FALSE(X11Probe::inputExtensionsPresent());
    EXPECT_TRUE(X11Probe::rootWindowCaptures());

    ::kill(server.server().pid(), SIGKILL);
    server.server().waitFor(5s);
    EXPECT_FALSE(X11Probe::inputExtensionsPresent());
    EXPECT_FALSE(X11Probe::rootWindowCaptures());
}

TEST_F(DesktopProbes, WaylandSessionGrantsNoScreenRecording) {
    {
        ScopedEnv env("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_FALSE(probes_->screenCaptureAllowed());
    }
    ScopedEnv env("XDG_SESSION_TYPE", "wayland");
    EXPECT_FALSE(probes_->screenCaptureAllowed());
}

// A server that cannot be reached has refused nothing: the microphone stays granted, so dictation
// stays on and a press says that the sound server is missing.
TEST_F(DesktopProbes, UnreachableSoundServerRefusesNothingAndIsSaidMissing) {
    {
        ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/quorlane/pulse/native");
        EXPECT_EQ(probes_->microphoneAccess({}), MicrophoneAccess::soundServerUnreachable);
        SystemPermissionChecker checker(probes_);
        EXPECT_TRUE(checker.current().isGranted(Permission::microphone));
        EXPECT_TRUE(checker.soundServerMissing());
    }

    // A stop request ends the wait too.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(probes_->microphoneAccess(stop.get_token()), MicrophoneAccess::soundServerUnreachable);
}

// A server that accepts the connection and then never answers: the first answer is waited for
// no longer than the time-out.
TEST_F(DesktopProbes, ASilentSoundServerGrantsNoMicrophoneOnTime) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto server = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    {
        ScopedEnv env("PULSE_SERVER", server.c_str());
        DesktopPermissionProbes quick({.dbus = 200ms, .pulse = 200ms});
        EXPECT_EQ(quick.microphoneAccess({}), MicrophoneAccess::soundServerUnreachable);
    }
    ::close(listener);
}

// A session bus that is gone, or a launcher that is (killed with its bus daemon), has refused
// nothing: dictation pastes through X alone. Only IsEnabled reading false refuses (below).
TEST_F(DesktopProbes, AMissingBusOrLauncherRefusesNothing) {
    test::TempDir folder;
    const std::string bare = "unix:path=" + (folder.path() / "session").string();
    auto session = Subprocess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                                      "--address=" + bare},
                                     {.captureOutput = false, .quiet = true});
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(waitUntil([&] { return busAnswers(bare, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus.GetId"}); },
                          10s));
    for (const std::string& address : {std::string("unix:path=/nonexistent/quorlane/bus"), bare}) {
        SCOPED_TRACE(address);
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address.c_str());
        EXPECT_EQ(probes_->accessibilityTrust(), ProbeAnswer::unknown);
        EXPECT_TRUE(SystemPermissionChecker(probes_).current().accessibility());
    }
    // Nothing to switch on without a session bus (on the bare one the call would start a launcher).
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorlane/bus");
    EXPECT_FALSE(probes_->enableToolkitAccessibility());
}

// A launcher that does not answer has refused nothing: its answer is unknown, accessibility stays
// granted on it, and the launcher is asked again on the next read.
TEST_F(DesktopProbes, ASilentLauncherIsUnknownNotARefusal) {
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, {.ownDisplay = false})) << problem;
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", session.sessionAddress().c_str());
    const auto probes = std::make_shared<DesktopPermissionProbes>(DesktopPermissionProbes::Timeouts{.dbus = 300ms});
    session.stop(PrivateAccessibilitySession::Part::launcher);
    EXPECT_EQ(probes->accessibilityTrust(), ProbeAnswer::unknown);
    SystemPermissionChecker checker(probes);
    EXPECT_TRUE(checker.current().accessibility());
    EXPECT_TRUE(checker.requestAccessibility());

    session.resume(PrivateAccessibilitySession::Part::launcher);
    EXPECT_TRUE(waitUntil([&] { return probes->accessibilityTrust() == ProbeAnswer::yes; }, 10s));
}

// Switched off on a session of the test's own: the shared desktop's accessibility stays on for
// every other test, whatever happens here.
TEST_F(DesktopProbes, RequestSwitchesToolkitAccessibilityOn) {
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, {.ownDisplay = false})) << problem;
    ASSERT_EQ(a11yStatus(session.sessionAddress(), {"org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                                    "string:IsEnabled", "variant:boolean:false"})
                  .exitCode,
              0);
    ASSERT_FALSE(isEnabledReadsTrue(session.sessionAddress()));
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", session.sessionAddress().c_str());
    EXPECT_EQ(probes_->accessibilityTrust(), ProbeAnswer::no);

    SystemPermissionChecker checker(probes_);
    EXPECT_FALSE(checker.current().accessibility());
    EXPECT_TRUE(checker.requestAccessibility());
    EXPECT_TRUE(isEnabledReadsTrue(session.sessionAddress()));
    EXPECT_TRUE(checker.current().isFullyGranted());
}

}  // namespace
using namespace e2e_PermissionProbeTests;
}  // namespace quorlane::e2e
