/*
 * Checks how InputAuditLog numbers posted input and matches it with what an observer later sees.
 * Each stamp carries a tag and a sequence number, decode gets the number back from an observed
 * event, and recordObserved uses it to pair the event with its posting. The manual clock makes
 * every time in the expected reports exact.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/InputAuditLog.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace agent_InputAuditLogTests {

using namespace std::chrono_literals;

TEST(InputAuditLog, StampsCarryTheTagAndTheirSequence) {
    auto clock = std::make_shared<ManualClock>();
    InputAuditLog log(clock);
    const auto first = log.stampValue("a");
    // The tag fills the upper 32 bits and the sequence, which starts at 1, the lower ones.
    EXPECT_EQ(static_cast<std::uint64_t>(first), (InputAuditLog::tag << 32) + 1);
    // These take sequences 2 to 6, so the next stamp is 7. The bare value 7 further down lacks the
    // tag and decodes to nothing.
    for (int i = 0; i < 5; ++i) log.stampValue("x");
    EXPECT_EQ(InputAuditLog::decode(log.stampValue("seventh")), 7u);
    EXPECT_EQ(InputAuditLog::decode(7), std::nullopt);
    EXPECT_EQ(InputAuditLog::decode(0), std::nullopt);
    EXPECT_EQ(InputAuditLog::decode(-1), std::nullopt);
}

TEST(InputAuditLog, ReportsDeliveryLatenessOrderAndForeignInput) {
    auto clock = std::make_shared<ManualClock>();
    InputAuditLog log(clock);
    // Must come before the report: with an observer attached, an unseen posting counts as dropped.
    log.attachObserver();
    EXPECT_EQ(log.report(),
              "== INPUT AUDIT ==  0 posted · 0 observed · 0 dropped (ms from start)\n"
              "  seq  posted    label                          delivered  Δlatency  notes");

    const auto a = log.stampValue("click A");
    clock->advance(10ms);
    const auto b = log.stampValue("click B");
    log.stampValue("type <private>");
    const auto late = log.stampValue("key a but a label longer than thirty characters");
    clock->advance(5ms);
    const auto t = clock->now();
    // B was posted at 10 ms and is seen at 15 ms, before A, which was posted first but is seen at
    // 17 ms; B therefore gets the order note.
    log.recordObserved({t, "mouseDown", 0, "", InputAuditLog::decode(b)});
    log.recordObserved({t + 2ms, "mouseDown", 0, "", InputAuditLog::decode(a)});
    log.recordObserved({t + 3ms, "mouseDown", 0, "", InputAuditLog::decode(a)});  // a second sighting changes nothing
    log.recordObserved({t + std::chrono::microseconds(250'500), "keyDown", 0, "", InputAuditLog::decode(late)});
    log.recordObserved({t + 4ms, "keyDown", 38, "secret", std::nullopt});
    log.recordObserved({t + 5ms, "keyDown", 36, "", std::nullopt});
    // All six sightings count, including the repeated one. The last key is seen at 265.5 ms, shown
    // as 266, with a latency of 255.5 shown as 256. Text of foreign input is masked, and left out
    // when empty.
    EXPECT_EQ(log.report(),
              "== INPUT AUDIT ==  4 posted · 6 observed · 1 dropped (ms from start)\n"
              "  seq  posted    label                          delivered  Δlatency  notes\n"
              "  #1   +0      ms click A                        +17ms      17ms      \n"
              "  #2   +10     ms click B                        +15ms      5ms       OUT-OF-ORDER\n"
              "  #3   +10     ms type <private>                 —          —         DROPPED\n"
              "  #4   +10     ms key a but a label longer than thirty characters +266ms     256ms     LATE\n"
              "  -- observed input NOT synthesized by us (real keystrokes / other source) --\n"
              "     +19ms  keyDown keycode=38 '<private>'\n"
              "     +20ms  keyDown keycode=36");
}

// With nothing watching the display, a posting that was never seen is unknown, not dropped.
TEST(InputAuditLog, WithoutAnObserverDeliveryIsUnknownNotDropped) {
    auto clock = std::make_shared<ManualClock>();
    InputAuditLog log(clock);
    log.stampValue("key down");
    clock->advance(3ms);
    log.stampValue("key up");
    EXPECT_EQ(log.report(),
              "== INPUT AUDIT ==  2 posted · delivery not observed (ms from start)\n"
              "  seq  posted    label                          delivered  Δlatency  notes\n"
              "  #1   +0      ms key down                       —          —         \n"
              "  #2   +3      ms key up                         —          —         ");
    // Recording an event is enough to mark the log as observed, so the unseen second posting turns
    // from unknown into dropped.
    log.recordObserved({clock->now(), "keyDown", 0, "", 1});
    EXPECT_TRUE(log.isObserved());
    EXPECT_NE(log.report().find("2 posted · 1 observed · 1 dropped"), std::string::npos);
}

}  // namespace agent_InputAuditLogTests
using namespace agent_InputAuditLogTests;
}  // namespace quorlane
