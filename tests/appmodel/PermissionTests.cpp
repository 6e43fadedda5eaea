/*
 * Fixes the rules for permissions: what a set of grants answers, which JSON names are accepted,
 * how the default request behaves and how a Wayland session is recognised. PermissionStatus is
 * tested as a plain value built from a set. A small checker then supplies such a value, so that
 * the base class's request can be observed without asking the desktop for anything.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "appmodel/DesktopSession.hpp"
#include "appmodel/PermissionChecking.hpp"
#include "appmodel/PermissionStatus.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace appmodel_PermissionTests {

// Asking for an empty set succeeds even with no grants, because no member of it is missing.
// isFullyGranted is a separate question and stays false.
TEST(PermissionStatus, NothingGranted) {
    const PermissionStatus none;
    for (const auto p : allCases<Permission>()) EXPECT_FALSE(none.isGranted(p));
    EXPECT_FALSE(none.isFullyGranted());
    EXPECT_FALSE(none.accessibility());
    EXPECT_TRUE(none.isGranted(PermissionSet{}));
}

// Fully granted depends on accessibility alone, so a microphone and screen recording grant
// together do not reach it. A query with a set needs each of its members, in whatever order they
// are listed.
TEST(PermissionStatus, AccessibilityAloneMakesItFullyGranted) {
    const PermissionStatus status({Permission::accessibility});
    EXPECT_TRUE(status.isFullyGranted());
    EXPECT_TRUE(status.accessibility());
    EXPECT_FALSE(status.isGranted(Permission::microphone));
    EXPECT_FALSE(status.isGranted(Permission::screenRecording));
    EXPECT_FALSE(status.isGranted({Permission::accessibility, Permission::microphone}));

    const PermissionStatus others({Permission::microphone, Permission::screenRecording});
    EXPECT_FALSE(others.isFullyGranted());
    EXPECT_TRUE(others.isGranted({Permission::screenRecording, Permission::microphone}));
}

TEST(PermissionStatus, EqualityAndHashFollowTheSet) {
    EXPECT_EQ(PermissionStatus::withAccessibility(false), PermissionStatus(PermissionSet{}));
    EXPECT_EQ(PermissionStatus::withAccessibility(true), PermissionStatus({Permission::accessibility}));
    const PermissionStatus a({Permission::microphone, Permission::accessibility});
    const PermissionStatus b({Permission::accessibility, Permission::microphone});
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or an unordered_set could keep both a and b.
    EXPECT_EQ(std::hash<PermissionStatus>{}(a), std::hash<PermissionStatus>{}(b));
    std::unordered_set<PermissionStatus> set{a, b, PermissionStatus()};
    // a and b collapse into one entry and the empty status is the second.
    EXPECT_EQ(set.size(), 2u);
}

// Decoding is case-sensitive and takes strings only; anything else yields an empty result instead
// of a nearest match.
TEST(Permission, DecodesOnlyItsExactNames) {
    EXPECT_EQ(decodeJson<Permission>(nlohmann::json("microphone")), Permission::microphone);
    EXPECT_EQ(decodeJson<Permission>(nlohmann::json("screenRecording")), Permission::screenRecording);
    EXPECT_EQ(decodeJson<Permission>(nlohmann::json("accessibility")), Permission::accessibility);
    for (const char* bad : {"Microphone", "screenrecording", "screen_recording", "ACCESSIBILITY", ""})
        EXPECT_FALSE(decodeJson<Permission>(nlohmann::json(bad))) << bad;
    EXPECT_FALSE(decodeJson<Permission>(nlohmann::json(1)));
    EXPECT_EQ(jsonEnum(Permission::screenRecording), nlohmann::json("screenRecording"));
    const auto cases = allCases<Permission>();
    // The order of the cases is part of the check, since this compares vectors.
    EXPECT_EQ(std::vector(cases.begin(), cases.end()),
              (std::vector{Permission::accessibility, Permission::microphone, Permission::screenRecording}));
}

// A checker that relies on the default request().
class SnapshotChecker final : public PermissionChecking {
public:
    PermissionStatus status;
    // Independent of status, so a test can tell whether an answer came from asking or from the
    // snapshot.
    bool accessibilityAnswer = false;
    int accessibilityRequests = 0;

    PermissionStatus current() const override { return status; }
    bool requestAccessibility() override {
        ++accessibilityRequests;
        return accessibilityAnswer;
    }
};

// The status lacks accessibility, yet the first request succeeds, so its answer came from
// requestAccessibility. The other permissions are answered from current(): the microphone is
// missing and screen recording is granted, and the counter stays at 1.
TEST(PermissionChecking, DefaultRequestAsksOnlyForAccessibility) {
    SnapshotChecker checker;
    checker.status = PermissionStatus({Permission::screenRecording});
    checker.accessibilityAnswer = true;
    EXPECT_TRUE(checker.request(Permission::accessibility, {}));
    EXPECT_EQ(checker.accessibilityRequests, 1);
    EXPECT_FALSE(checker.request(Permission::microphone, {}));
    EXPECT_TRUE(checker.request(Permission::screenRecording, {}));
    EXPECT_EQ(checker.accessibilityRequests, 1);

    std::stop_source stop;
    stop.request_stop();
    // Screen recording is granted, so the false result here comes from the stopped token alone.
    EXPECT_FALSE(checker.request(Permission::screenRecording, stop.get_token()));
}

// Either sign is enough, and a display name outweighs a session type of "x11". With no display
// name, only the type "wayland" counts.
TEST(DesktopSession, WaylandIsToldBySessionTypeOrDisplay) {
    EXPECT_TRUE(isWaylandSession("wayland", ""));
    EXPECT_TRUE(isWaylandSession("", "wayland-0"));
    EXPECT_TRUE(isWaylandSession("x11", "wayland-0"));
    EXPECT_FALSE(isWaylandSession("x11", ""));
    EXPECT_FALSE(isWaylandSession("", ""));
    EXPECT_FALSE(isWaylandSession("tty", ""));
}

}  // namespace
using namespace appmodel_PermissionTests;
}  // namespace quorlane
