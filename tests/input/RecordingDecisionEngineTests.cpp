#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "input/RecordingDecisionEngine.hpp"

namespace quorlane {
namespace input_RecordingDecisionEngineTests {

using Decision = RecordingDecisionEngine::Decision;

TEST(RecordingDecisionEngine, DropsOnlyShortModifierOnlyRecordings) {
    const HotKey modifierOnly{std::nullopt, Modifier::control | Modifier::option};
    const HotKey withKey{KeyCode::space, Modifier::option};
    const MonotonicTime start{std::chrono::seconds(100)};
    struct Case {
        HotKey hotkey;
        double minimumKeyTime;
        std::optional<double> duration;  // none: no start time
        Decision expected;
    };
    const Case cases[] = {
        {modifierOnly, 0.2, 0.25, Decision::discardShortRecording},  // the floor is 0.3 s
        {modifierOnly, 0.2, 0.3, Decision::proceedToTranscription},
        {modifierOnly, 0.5, 0.4, Decision::discardShortRecording},
        {modifierOnly, 0.5, 0.5, Decision::proceedToTranscription},
        {modifierOnly, 0.2, std::nullopt, Decision::discardShortRecording},
        {withKey, 0.2, 0.05, Decision::proceedToTranscription},
        {withKey, 0.2, std::nullopt, Decision::proceedToTranscription},
    };
    for (const auto& c : cases) {
        const auto duration = c.duration.value_or(0);
        SCOPED_TRACE(testing::Message() << c.hotkey.displayText() << " min " << c.minimumKeyTime << " held " << duration);
        const RecordingDecisionEngine::Context context{
            .hotkey = c.hotkey,
            .minimumKeyTime = c.minimumKeyTime,
            .recordingStartTime = c.duration ? std::optional(start) : std::nullopt,
            .currentTime = start + std::chrono::round<MonotonicTime::duration>(std::chrono::duration<double>(duration)),
        };
        EXPECT_EQ(RecordingDecisionEngine::decide(context), c.expected);
    }
}

}  // namespace
using namespace input_RecordingDecisionEngineTests;
}  // namespace quorlane
