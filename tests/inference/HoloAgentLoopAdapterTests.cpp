/*
 * Checks both directions of the Holo adapter: model text in, one action out, and task plus windows
 * in, one request out. Replies go through parse, which picks the first JSON object, checks the
 * tool's arguments and maps its points onto the display through the ParseContext. Outputs then go
 * to threadState, which collects their texts as history. The prompt tests compare whole strings
 * and whole requests, so a change of wording in the prompt or in an error message shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "InferenceFakes.hpp"
#include "agent/AgentPlannerPrompt.hpp"
#include "inference/adapters/HoloAgentLoopAdapter.hpp"
#include "inference/adapters/HoloAgentPrompt.hpp"

namespace quorlane {
namespace inference_HoloAgentLoopAdapterTests {

// A 1000 × 500 display at (0, 0), captured at 2×; the model's 0–1000 square spans all of it.
AgentObservation capture() { return AgentObservation{std::nullopt, {2000, 1000}, {{0, 0}, {1000, 500}}, 2, std::nullopt}; }
// The context uses the unit space while replies count to 1000, so both scales meet in these tests:
// x 500 is half of the width and lands at 500, y 500 is half of the height and lands at 250.
const ParseContext onScreen{ModelCoordinateSpace::normalizedUnit(), capture()};

// Each call uses a new adapter, so no reply can influence the next one. The default context has a
// capture; pass another to test without it.
std::expected<ModelOutput, InferenceFailure> parse(const std::string& reply, const ParseContext& context = onScreen) {
    return HoloAgentLoopAdapter().parse({reply, std::nullopt}, context);
}

// The shape every accepted reply takes: a description with the fixed value 0.8 and exactly one
// action, even when the text is empty.
ModelOutput step(std::string text, AgentAction action) {
    return ModelOutput::mixed(WindowDescription{std::move(text), 0.8}, {std::move(action)});
}

PlanningError malformed(std::string text) { return PlanningError::malformedToolOutput(std::move(text)); }

TEST(HoloAgentLoopAdapter, TurnsOneStepIntoOneActionAndItsText) {
    struct Row {
        const char* reply;
        // The text is made of labelled lines, and an empty thought adds none. An answer uses its
        // content instead, or "complete" when it has none, and a note beside it is dropped.
        ModelOutput expected;
    };
    // Missing arguments have defaults: the left button, no Enter, scrolling down by 3, a wait of
    // 500. An unknown direction such as "sideways" also becomes down. Scroll amounts are held
    // between 1 and 50, so -4 gives 1, and 7.0 is accepted because it is a whole number.
    // Coordinates include both ends: 1000, 1000 maps to the far corner (1000, 500).
    const std::vector<Row> rows{
        {R"(Sure! {"thought": "T", "tool_call": {"tool_name": "click", "element": "E", "x": 500, "y": 500}} Done.)",
         step("thought: T\nelement: E", AgentAction::click({500, 250}, MouseButton::left))},
        {R"({"note": "N", "thought": "", "tool_call": {"tool_name": "left_click", "x": 1000, "y": 1000}})",
         step("note: N", AgentAction::click({1000, 500}, MouseButton::left))},
        {R"({"tool_call": {"tool_name": "write", "content": "hello", "press_enter": null}})",
         step("", AgentAction::typeText("hello", false))},
        {R"({"tool_call": {"tool_name": "write", "content": "hello", "press_enter": true}})",
         step("", AgentAction::typeText("hello", true))},
        {R"({"note": "N", "tool_call": {"tool_name": "answer"}})", step("complete", AgentAction::done("complete"))},
        {R"({"tool_call": {"tool_name": "answer", "content": "42"}})", step("42", AgentAction::done("42"))},
        {R"({"tool_call": {"tool_name": "scroll", "x": 0, "y": 0}})",
         step("", AgentAction::scroll({0, 0}, ScrollDirection::down, 3))},
        {R"({"tool_call": {"tool_name": "scroll", "x": 100, "y": 100, "direction": "sideways", "amount": 7.0}})",
         step("", AgentAction::scroll({100, 50}, ScrollDirection::down, 7))},
        {R"({"tool_call": {"tool_name": "scroll", "x": 100, "y": 100, "direction": "up", "amount": 2}})",
         step("", AgentAction::scroll({100, 50}, ScrollDirection::up, 2))},
        // A model's amount is bounded: the executor posts one wheel click per step.
        {R"({"tool_call": {"tool_name": "scroll", "x": 0, "y": 0, "amount": 1000000000000}})",
         step("", AgentAction::scroll({0, 0}, ScrollDirection::down, 50))},
        {R"({"tool_call": {"tool_name": "scroll", "x": 0, "y": 0, "amount": -4}})",
         step("", AgentAction::scroll({0, 0}, ScrollDirection::down, 1))},
        {R"({"tool_call": {"tool_name": "drag", "x": 0, "y": 0, "to_x": 500, "to_y": 1000}})",
         step("", AgentAction::drag({0, 0}, {500, 500}, MouseButton::left))},
        {R"({"tool_call": {"tool_name": "wait"}})", step("", AgentAction::wait(500))},
    };
    for (const auto& row : rows) {
        const auto got = parse(row.reply);
        // This must be an assertion that stops the test, since dereferencing an expected that
        // holds an error is undefined.
        ASSERT_TRUE(got) << row.reply << ": " << got.error().description();
        EXPECT_EQ(*got, row.expected) << row.reply;
    }
}

TEST(HoloAgentLoopAdapter, RejectsStepsItCannotCarryOut) {
    struct Row {
        const char* reply;
        // The whole failure is compared, message included, so the texts below are part of the
        // contract.
        InferenceFailure failure;
    };
    // Checks run in layers. Text without braces has no object; a balanced but unreadable object, a
    // wrong member type, a fractional amount or a missing tool_name is invalid JSON for a step;
    // after that come the missing tool_call, the unknown tool and the missing arguments. Tool
    // names are case-sensitive, and the message repeats the name as the model wrote it. Points
    // outside 0–1000 are rejected, not clamped as scroll amounts are.
    const std::vector<Row> rows{
        {"I would click the button.", malformed("no JSON object in Holo output")},
        // Only the first object counts, even when a later one is a step.
        {R"({"thought": 5} {"tool_call": {"tool_name": "wait"}})", malformed("invalid Holo step JSON")},
        {R"({"tool_call": {"tool_name": "click", "x": "500", "y": 500}})", malformed("invalid Holo step JSON")},
        {R"({"tool_call": {"tool_name": "scroll", "x": 1, "y": 1, "amount": 2.5}})", malformed("invalid Holo step JSON")},
        {R"({"tool_call": {"x": 1}})", malformed("invalid Holo step JSON")},
        {R"({"tool_call": [1, 2]})", malformed("invalid Holo step JSON")},
        {"{not json}", malformed("invalid Holo step JSON")},
        {R"({"thought": "nothing to do"})", malformed("Holo step missing tool_call")},
        {R"({"tool_call": {"tool_name": "Click", "x": 1, "y": 1}})", malformed("unsupported Holo tool: Click")},
        {R"({"tool_call": {"tool_name": "write"}})", malformed("write requires content")},
        {R"({"tool_call": {"tool_name": "click", "x": 500}})", malformed("click requires x,y")},
        {R"({"tool_call": {"tool_name": "left_click", "y": 500}})", malformed("left_click requires x,y")},
        {R"({"tool_call": {"tool_name": "drag", "to_x": 5}})", malformed("drag args unspecified")},
        {R"({"tool_call": {"tool_name": "click", "x": 1200, "y": 500}})", PlanningError::coordinatesOutOfBounds()},
        {R"({"tool_call": {"tool_name": "click", "x": -1, "y": 500}})", PlanningError::coordinatesOutOfBounds()},
    };
    for (const auto& row : rows) EXPECT_EQ(parse(row.reply).error(), row.failure) << row.reply;

    // Points need the capture; steps without a point do not.
    const ParseContext blind{ModelCoordinateSpace::normalizedUnit(), std::nullopt};
    // The point (1, 1) is within range, so the missing capture is the sole reason for this
    // failure.
    EXPECT_EQ(parse(R"({"tool_call": {"tool_name": "click", "x": 1, "y": 1}})", blind).error(),
              InferenceFailure(AdapterError::missingMapping));
    EXPECT_TRUE(parse(R"({"tool_call": {"tool_name": "wait"}})", blind));
}

TEST(HoloAgentLoopAdapter, TheHistoryGrowsOnlyWithStepTexts) {
    // threadState returns the next state and leaves the adapter unchanged, so each result has to
    // be passed into the following call.
    const HoloAgentLoopAdapter adapter;
    TurnState state = TurnState::empty();
    state = adapter.threadState(state, *parse(R"({"thought": "T", "tool_call": {"tool_name": "wait"}})"));
    state = adapter.threadState(state, *parse(R"({"tool_call": {"tool_name": "wait"}})"));
    // An output made of actions alone carries no description, so there is nothing to append.
    state = adapter.threadState(state, ModelOutput::actions({AgentAction::wait(1)}));
    state = adapter.threadState(state, *parse(R"({"tool_call": {"tool_name": "answer"}})"));
    // Four calls leave two lines: the wait without a thought has an empty text and the bare action
    // has none, so neither adds an entry.
    EXPECT_EQ(state.history, (std::vector<std::string>{"thought: T", "complete"}));
}

TEST(HoloAgentLoopAdapter, PromptsListTwelveWindowsAndNeverTheHistory) {
    // Fifteen windows exceed the limit of twelve, and the first has no title, which covers both
    // special cases of the list.
    std::vector<WindowInfo> windows;
    for (int i = 0; i < 15; ++i)
        windows.push_back(WindowInfo{std::uint32_t(i), 1, std::nullopt, "App" + std::to_string(i),
                                     i == 0 ? std::nullopt : std::optional<std::string>("W" + std::to_string(i)), {},
                                     true, false});
    // App12 to App14 are cut off in list order, and a window without a title appears as its app
    // name with no dash.
    const std::string listed = "Task: open it\nCandidate windows on screen:\n- App0\n- App1 — W1\n- App2 — W2\n"
                               "- App3 — W3\n- App4 — W4\n- App5 — W5\n- App6 — W6\n- App7 — W7\n- App8 — W8\n"
                               "- App9 — W9\n- App10 — W10\n- App11 — W11\n";
    EXPECT_EQ(HoloAgentPrompt::user("open it", windows, {}), listed + "Respond with the next step as a single JSON object.");
    // An empty window list drops its heading altogether, just as empty prior steps do in the line
    // above.
    EXPECT_EQ(HoloAgentPrompt::user("open it", {}, {"thought: A", "complete"}),
              "Task: open it\nPrior steps:\nthought: A\ncomplete\nRespond with the next step as a single JSON object.");

    const OutcomeFeedback outcome{"wait 500ms", true, "waited", std::nullopt, std::nullopt};
    const ResolvedSettings settings{"S", 333, std::nullopt, 1, ModelCoordinateSpace::normalizedUnit(),
                                    CapabilitySet::plan, std::nullopt};
    auto observation = capture();
    // Two arbitrary bytes are enough because the request must carry the image unchanged; an
    // adapter that decoded or re-encoded it would fail here.
    observation.imageData = std::vector<std::uint8_t>{1, 2};
    const auto request =
        HoloAgentLoopAdapter().assemblePrompt(InferenceObservation::agent("open it", observation, windows, outcome), settings);
    ASSERT_TRUE(request);
    // The outcome of the last action travels twice: as a line of prose ahead of the task and as
    // the structured field. The system prompt and the limit of 333 come from the settings, not
    // from the adapter's default prompt.
    EXPECT_EQ(*request, (WireRequest{"S", AgentPlannerPrompt::outcomeLine(outcome) + listed +
                                              "Respond with the next step as a single JSON object.",
                                     std::vector<std::uint8_t>{1, 2}, 333, std::nullopt, outcome, std::nullopt,
                                     std::nullopt, std::nullopt}));
    // A single-window observation has no goal to plan for, so the adapter returns an error instead
    // of building a request.
    EXPECT_EQ(HoloAgentLoopAdapter().assemblePrompt(InferenceObservation::window(test::pngSnapshot()), settings).error(),
              InferenceFailure(AdapterError::wrongObservation));

    // Eleven lines, the last closing the format block.
    const std::string system(HoloAgentPrompt::system);
    EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 10);
    EXPECT_TRUE(system.ends_with("</output_format>"));
    EXPECT_EQ(HoloAgentLoopAdapter::defaultSystemPrompt, HoloAgentPrompt::system);
}

}  // namespace inference_HoloAgentLoopAdapterTests
using namespace inference_HoloAgentLoopAdapterTests;
}  // namespace quorlane
