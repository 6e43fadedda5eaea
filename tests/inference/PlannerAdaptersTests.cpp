/*
 * Checks how AdapterRegistry picks an adapter and how the planner adapters turn an agent turn into
 * a WireRequest and a model's reply into actions. Observation and settings go through
 * assemblePrompt, which yields prompts, screenshot and, for the native planner, tool specs. The
 * reply goes through parse with a ParseContext, whose coordinate space and screen turn the model's
 * pixels into desktop points. The JSON planner reads one action from the text, while the native
 * planner reads a list of tool calls and falls back to the text when there are none.
 */
#include <gtest/gtest.h>

#include "InferenceFakes.hpp"
#include "agent/AgentPlannerPrompt.hpp"
#include "inference/AgentToolSpecs.hpp"
#include "inference/adapters/AdapterRegistry.hpp"
#include "inference/adapters/DescribeAdapter.hpp"
#include "inference/adapters/HoloAgentLoopAdapter.hpp"
#include "inference/adapters/JSONToolPlannerAdapter.hpp"
#include "inference/adapters/NativeToolPlannerAdapter.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace inference_PlannerAdaptersTests {

// 2880 × 1800 pixels of a 1440 × 900 display at (100, 50) at 2×: pixel (1440, 900) is (820, 500).
const ParseContext onScreen{ModelCoordinateSpace::imagePixels(), test::screen()};
// Without a screen there is no size, origin or scale to map image pixels with, so parsing an
// action that has a point must fail.
const ParseContext noObservation{ModelCoordinateSpace::imagePixels(), std::nullopt};
const AgentAction centreClick = AgentAction::click({820, 500}, MouseButton::left);

// The 700 is the token limit that the request tests expect to find again in maxTokens.
ResolvedSettings settings(std::string systemPrompt) {
    return ResolvedSettings{std::move(systemPrompt), 700, std::nullopt, 1, std::nullopt,
                            CapabilitySet::plan | CapabilitySet::act, std::nullopt};
}

// The three image bytes are no real picture; they only have to reach the request unchanged.
InferenceObservation agentTurn(std::optional<OutcomeFeedback> outcome = std::nullopt) {
    auto observation = test::screen();
    observation.imageData = std::vector<std::uint8_t>{9, 8, 7};
    return InferenceObservation::agent("rename the file", observation,
                                       {WindowInfo{1, 2, std::nullopt, "Files", std::nullopt, {}, true, false}},
                                       std::move(outcome));
}

// The arguments stay raw JSON text, so a test can also pass text that does not parse.
WireToolCall call(std::string name, std::string arguments) { return {std::move(name), std::move(arguments)}; }

TEST(AdapterRegistry, KeepsFirstRegistrationOrderAndFindsByCapability) {
    AdapterRegistry registry;
    // An empty registry answers both kinds of lookup with null, even a search that requires no
    // capability.
    EXPECT_EQ(registry.adapter("planner.json"), nullptr);
    EXPECT_EQ(registry.firstAdapter({}), nullptr);

    int builtA = 0;
    registry.registerAdapter([] { return std::make_shared<DescribeAdapter>(); }, "describe");
    // This factory is replaced below before anyone asks for "a". Counting its calls shows that
    // registering alone builds nothing.
    registry.registerAdapter([&] { ++builtA; return std::make_shared<HoloAgentLoopAdapter>(); }, "a");
    registry.registerAdapter([] { return std::make_shared<JSONToolPlannerAdapter>(); }, "b");
    // Re-registering replaces the factory and keeps the place.
    registry.registerAdapter([] { return std::make_shared<NativeToolPlannerAdapter>(); }, "a");
    EXPECT_EQ(registry.identifiers(), (std::vector<std::string>{"describe", "a", "b"}));

    // The expected id is the one in the adapter's own spec, not the name it was registered under:
    // the native planner is registered as "a" but reports "planner.native-tools".
    struct Row {
        CapabilitySet required;
        const char* found;  // the adapter's id, or null for none
    };
    // The empty set asks for nothing, so the first entry matches. Both planners offer plan, and
    // "a" wins by its place before "b". Describe together with plan finds nothing, because a
    // single adapter must offer all that is asked for and here the two lie in different adapters.
    const Row rows[] = {
        {CapabilitySet{}, "vlm.describe"},
        {CapabilitySet::describe, "vlm.describe"},
        {CapabilitySet::plan, "planner.native-tools"},
        {CapabilitySet::plan | CapabilitySet::act, "planner.native-tools"},
        {CapabilitySet::regions, nullptr},
        {CapabilitySet::describe | CapabilitySet::plan, nullptr},
    };
    for (const auto& row : rows) {
        const auto adapter = registry.firstAdapter(row.required);
        if (!row.found) {
            EXPECT_EQ(adapter, nullptr) << row.required.rawValue;
            continue;
        }
        ASSERT_NE(adapter, nullptr) << row.required.rawValue;
        EXPECT_EQ(adapter->spec().id, row.found) << row.required.rawValue;
    }
    EXPECT_EQ(registry.adapter("a")->spec().id, "planner.native-tools");
    EXPECT_EQ(registry.adapter("b")->spec().id, "planner.json");
    EXPECT_EQ(builtA, 0);  // the replaced factory is never called

    // A factory may use the registry itself: it runs outside the lock.
    registry.registerAdapter([&registry] { return registry.adapter("b"); }, "alias");
    EXPECT_EQ(registry.adapter("alias")->spec().id, "planner.json");
}

// The specs are compared as whole values. Their capabilities decide what firstAdapter finds, so a
// change here can change which adapter is picked for a model.
TEST(PlannerAdapters, SpecsAreFixed) {
    const CapabilitySet planAndAct = CapabilitySet::plan | CapabilitySet::act;
    EXPECT_EQ(JSONToolPlannerAdapter().spec(),
              (ModelAdapterSpec{"planner.json", "JSON Tool Planner", ModelModality::planner, planAndAct, false, false}));
    EXPECT_EQ(NativeToolPlannerAdapter().spec(), (ModelAdapterSpec{"planner.native-tools", "Native Tool Planner",
                                                                   ModelModality::planner, planAndAct, false, true}));
    EXPECT_EQ(HoloAgentLoopAdapter().spec(), (ModelAdapterSpec{"holo-agent", "Holo 3.1 GUI Agent",
                                                               ModelModality::planner, planAndAct, true, false}));
}

TEST(PlannerAdapters, RequestsCarryThePromptsTheScreenshotAndTheTools) {
    const OutcomeFeedback outcome{"left click @ (1, 2)", true, "clicked", false, std::nullopt};
    // The outcome of the previous action goes in front of the user text. The turn made by
    // agentTurn() is a temporary, so its context is used up within this statement and only the
    // finished string is kept.
    const std::string user = AgentPlannerPrompt::outcomeLine(outcome) +
                             AgentPlannerPrompt::user("rename the file", agentTurn().asAgent()->context);
    const std::string toolUser = AgentPlannerPrompt::outcomeLine(outcome) +
                                 AgentPlannerPrompt::toolFirstUser("rename the file", agentTurn().asAgent()->context);
    const std::string toolFirst(AgentPlannerPrompt::toolFirstSystem);
    struct Row {
        const char* what;
        std::shared_ptr<ModelAdapter> adapter;
        std::string configured;
        std::string system;
        std::string user;
        bool tools;
    };
    // The JSON planner passes the configured prompt on as it is, even when empty. The native
    // planner always starts from the tool instructions: an empty prompt or the single-action
    // default adds nothing to them, and any other prompt follows after a blank line.
    const std::vector<Row> rows{
        {"json, empty prompt stays empty", std::make_shared<JSONToolPlannerAdapter>(), "", "", user, false},
        {"json, own prompt", std::make_shared<JSONToolPlannerAdapter>(), "Be brief.", "Be brief.", user, false},
        {"native, empty prompt", std::make_shared<NativeToolPlannerAdapter>(), "", toolFirst, toolUser, true},
        {"native, the single-action default", std::make_shared<NativeToolPlannerAdapter>(),
         std::string(AgentPlannerPrompt::system), toolFirst, toolUser, true},
        {"native, own prompt after the tool instructions", std::make_shared<NativeToolPlannerAdapter>(), "Be brief.",
         toolFirst + "\n\nBe brief.", toolUser, true},
    };
    for (const auto& row : rows) {
        // Each row uses the same turn and settings apart from the prompt, so differences between
        // requests come from the adapter and that prompt.
        const auto request = row.adapter->assemblePrompt(agentTurn(outcome), settings(row.configured));
        ASSERT_TRUE(request) << row.what;
        EXPECT_EQ(request->systemPrompt, row.system) << row.what;
        EXPECT_EQ(request->userText, row.user) << row.what;
        EXPECT_EQ(request->image, (std::vector<std::uint8_t>{9, 8, 7})) << row.what;
        EXPECT_EQ(request->maxTokens, 700) << row.what;
        EXPECT_EQ(request->outcome, outcome) << row.what;
        EXPECT_EQ(request->toolSpecs.has_value(), row.tools) << row.what;
        if (row.tools) {
            EXPECT_EQ(*request->toolSpecs, AgentToolSpecs::all()) << row.what;
        }
        // The adapters leave sampling open. For a request like this OpenAIInferenceTransport sends
        // temperature 0 and no top_p.
        EXPECT_FALSE(request->temperature || request->topP || request->repetitionPenalty) << row.what;
        // A planner needs the goal and context of an agent turn, so a plain window observation is
        // refused with an error and no request is built.
        EXPECT_EQ(row.adapter->assemblePrompt(InferenceObservation::window(test::pngSnapshot()), settings("")).error(),
                  InferenceFailure(AdapterError::wrongObservation))
            << row.what;
    }
    // Without an outcome there is no outcome line.
    EXPECT_EQ(JSONToolPlannerAdapter().assemblePrompt(agentTurn(), settings(""))->userText,
              AgentPlannerPrompt::user("rename the file", agentTurn().asAgent()->context));
}

TEST(PlannerAdapters, TheJSONPlannerReadsOneActionFromTheText) {
    const JSONToolPlannerAdapter adapter;
    // The reply has prose before the first object and a second object after it, and also carries a
    // tool call. Only the first object counts: pixel (1440, 900) becomes the click at (820, 500).
    const auto parsed = adapter.parse({R"(Here: {"action":"left_click","coordinate":[1440,900]} {"action":"done"})",
                                       std::vector{call("done", "{}")}},
                                      onScreen);
    EXPECT_EQ(parsed, ModelOutput::actions({centreClick}));  // tool calls and later objects are ignored

    struct Row {
        const char* reply;
        InferenceFailure failure;
    };
    // Parsing can fail at three points: no object in the text, an object without an action, and an
    // action whose x of 3000 lies beyond the 2880 pixel width. The first two errors quote the
    // model's text, the third does not.
    const Row rows[] = {
        {"nothing to do", PlanningError::malformedToolOutput("no JSON object in model output: nothing to do")},
        {R"({"coordinate":[1,2]})", PlanningError::malformedToolOutput(R"(invalid action JSON: {"coordinate":[1,2]})")},
        {R"({"action":"left_click","coordinate":[3000,10]})", PlanningError::coordinatesOutOfBounds()},
    };
    for (const auto& row : rows) EXPECT_EQ(adapter.parse({row.reply, std::nullopt}, onScreen).error(), row.failure) << row.reply;
    // A good action still needs the capture to map its point.
    EXPECT_EQ(adapter.parse({R"({"action":"left_click","coordinate":[1,2]})", std::nullopt}, noObservation).error(),
              InferenceFailure(AdapterError::missingMapping));
}

TEST(PlannerAdapters, TheNativePlannerReadsToolCallsUpToDoneAndFallsBackToText) {
    const NativeToolPlannerAdapter adapter;
    // The capture has to exist before the first parse, since the test also checks that a turn with
    // tool calls logs no fallback.
    test::LogCapture log;
    // The fourth call follows done: it is not even decoded.
    const auto plan = adapter.parse({"", std::vector{call("left_click", R"({"coordinate":[1440,900]})"),
                                                     call("type", R"({"text":"notes.txt"})"), call("done", "{}"),
                                                     call("left_click", "not json")}},
                                    onScreen);
    ASSERT_TRUE(plan) << plan.error().description();
    ASSERT_NE(plan->asActions(), nullptr);
    // Four calls give three actions: done itself is kept as the last action, and what follows it
    // is dropped.
    ASSERT_EQ(plan->asActions()->size(), 3u);
    EXPECT_EQ(plan->asActions()->front(), centreClick);
    EXPECT_EQ(plan->asActions()->at(1), AgentAction::typeText("notes.txt", false));
    EXPECT_EQ(plan->asActions()->back().kind(), AgentAction::Kind::done);
    EXPECT_TRUE(log.messages("agent").empty());

    // One call that does not decode fails the whole turn, though the first decoded.
    const auto broken = adapter.parse(
        {"", std::vector{call("left_click", R"({"coordinate":[1440,900]})"), call("left_click", R"({"coordinate":[99999,1]})")}},
        onScreen);
    EXPECT_EQ(broken.error(), InferenceFailure(PlanningError::coordinatesOutOfBounds()));

    // No tool call: the text is read as one JSON action, and the fallback is logged.
    for (const auto& noCalls : {std::optional<std::vector<WireToolCall>>{}, std::optional(std::vector<WireToolCall>{})}) {
        EXPECT_EQ(adapter.parse({R"({"action":"left_click","coordinate":[1440,900]})", noCalls}, onScreen),
                  ModelOutput::actions({centreClick}));
    }
    // One message for each of the two turns above. The capture gathers messages across calls, so
    // this is compared before the next parse.
    EXPECT_EQ(log.messages("agent"),
              std::vector<std::string>(2, "native planner: no tool call this turn — falling back to rawText JSON parse"));
    // The fallback has no further step after it: text without a JSON object is an error, not an
    // empty plan.
    EXPECT_FALSE(adapter.parse({"no json here", std::nullopt}, onScreen));

    // Without the capture it fails before the reply is looked at, even an empty one.
    EXPECT_EQ(adapter.parse({"", std::nullopt}, noObservation).error(), InferenceFailure(AdapterError::missingMapping));
}

}  // namespace inference_PlannerAdaptersTests
using namespace inference_PlannerAdaptersTests;
}  // namespace quorlane
