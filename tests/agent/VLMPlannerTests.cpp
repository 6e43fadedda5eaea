/*
 * Exercises VLMPlanner from two sides: against an HTTP server on the local machine, to check what
 * goes over the wire and how replies become actions, and against an in-memory transport, to check
 * conversations and skipped turns. In the server tests a reply is queued with answer(), the
 * planner is called, and the request can then be read back through requests(). The server's
 * handler runs on another thread, so script and bodies are shared under one mutex, while a
 * semaphore and a gate hold replies back for the timeout and cancellation test.
 */
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <semaphore>

#include "agent/AgentPlannerPrompt.hpp"
#include "agent/ComputerUseAgent.hpp"
#include "agent/DefaultSafetyGate.hpp"
#include "agent/FixedContracts.hpp"
#include "agent/RecordingActionExecutor.hpp"
#include "base/Base64.hpp"
#include "base/Json.hpp"
#include "inference/AgentToolSpecs.hpp"
#include "inference/InferenceFakes.hpp"
#include "inference/OpenAIInferenceTransport.hpp"
#include "inference/VLMPlanner.hpp"
#include "inference/adapters/HoloAgentLoopAdapter.hpp"
#include "inference/adapters/JSONToolPlannerAdapter.hpp"
#include "inference/adapters/NativeToolPlannerAdapter.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace agent_VLMPlannerTests {

using namespace std::chrono_literals;

const std::vector<std::uint8_t> screenshotBytes{0x89, 'P', 'N', 'G', 1, 2, 3, 4};

// 2880 × 1800 pixels of a 1440 × 900 display at (100, 50): pixel (1440, 900) is (820, 500).
AgentObservation screenWithImage() {
    auto observation = test::screen();
    observation.imageData = screenshotBytes;
    return observation;
}

const std::vector<WindowInfo> windows{WindowInfo{1, 10, std::nullopt, "Editor", "report.txt", {}, true, false}};

// What the local model server answers to one request.
struct Reply {
    // Any status other than 200 sends a fixed error body; the reply text and tool calls are then
    // ignored.
    int status = 200;
    std::string content;                   // the reply text
    // Null leaves tool_calls out of the message altogether; a streamed request ignores this field.
    nlohmann::json toolCalls = nullptr;    // [[name, arguments], ...] for requests with tools
    bool hang = false;                     // answers only once released
};

Reply text(std::string content) { return Reply{200, std::move(content), nullptr, false}; }

// An OpenAI-compatible server on 127.0.0.1 that answers a script of replies, streamed when the
// request asks for a stream, and keeps every request body.
class LocalPlannerServer : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            // With the script used up, this default goes out: status 200 with empty text.
            Reply reply;
            {
                // The lock covers only the bookkeeping. Holding it across the wait below would
                // block answer() and requests() while a reply is held back.
                std::lock_guard lock(mutex);
                // A body that does not parse is kept as null, so the number of bodies still equals
                // the number of requests.
                bodies.push_back(parseJson(req.body).value_or(nullptr));
                if (!script.empty()) {
                    reply = std::move(script.front());
                    script.pop_front();
                }
            }
            if (reply.hang) {
                // Released after the body is stored, so a test that acquires it knows the request
                // has arrived and is recorded.
                arrivals.release();
                release.wait();
            }
            res.status = reply.status;
            if (reply.status != 200) {
                res.set_content(R"({"error":"overloaded"})", "application/json");
                return;
            }
            // Looks for the raw text, so it depends on the client writing its JSON without a space
            // after the colon.
            if (req.body.find("\"stream\":true") != std::string::npos) {
                const nlohmann::json delta = {{"choices", {{{"delta", {{"content", reply.content}}}}}}};
                res.set_content("data: " + dumpJson(delta) + "\n\ndata: [DONE]\n\n", "text/event-stream");
                return;
            }
            nlohmann::json message = {{"content", reply.content}};
            if (!reply.toolCalls.is_null()) {
                // Each pair becomes one function call, with ids call0, call1 and so on. The
                // arguments stay JSON text inside a string, as the chat completions format has
                // them.
                message["tool_calls"] = nlohmann::json::array();
                int id = 0;
                for (const auto& call : reply.toolCalls)
                    message["tool_calls"].push_back({{"id", "call" + std::to_string(id++)},
                                                     {"type", "function"},
                                                     {"function", {{"name", call[0]}, {"arguments", call[1]}}}});
            }
            res.set_content(dumpJson({{"choices", {{{"message", message}}}}}), "application/json");
        });
        server.start();
    }
    // Lets handlers still waiting at the gate finish before the members are destroyed; a held one
    // could otherwise keep the server from shutting down.
    void TearDown() override { release.open(); }

    // The clock goes to the HTTP layer, so a ManualClock lets a test run out the client's 5 s
    // limit without really waiting.
    std::shared_ptr<InferenceTransport> transport(std::shared_ptr<Clock> clock = Clock::system()) {
        OpenAICompatibleClient client(*ParsedURL::parse(server.url("/v1")), std::nullopt, 5s,
                                      std::make_shared<CurlHTTPTransport>(std::move(clock)));
        return std::make_shared<OpenAIInferenceTransport>(client, "planner-model", "local-planner");
    }

    std::shared_ptr<VLMPlanner> planner(std::shared_ptr<const ModelAdapter> adapter,
                                        std::string systemPrompt = "Plan carefully.",
                                        ModelCoordinateSpace space = ModelCoordinateSpace::imagePixels(),
                                        std::shared_ptr<Clock> clock = Clock::system()) {
        return std::make_shared<VLMPlanner>(transport(std::move(clock)), std::move(adapter), space, 512,
                                            std::move(systemPrompt), false);
    }

    // Replaces whatever is left of the script. Recorded bodies are not cleared, so requests()
    // keeps growing over a test.
    void answer(std::vector<Reply> replies) {
        std::lock_guard lock(mutex);
        script.assign(replies.begin(), replies.end());
    }
    // Hands out a copy, which stays stable while the handler goes on appending.
    std::vector<nlohmann::json> requests() {
        std::lock_guard lock(mutex);
        return bodies;
    }

    std::counting_semaphore<> arrivals{0};  // one per held request
    test::Gate release;
    std::mutex mutex;
    std::deque<Reply> script;
    std::vector<nlohmann::json> bodies;
    // Declared last and so destroyed first, while the mutex, gate and queues that its handler
    // reaches through this still exist.
    test::LocalHTTPServer server;
};

TEST_F(LocalPlannerServer, AJSONPlannerTurnSendsTheScreenshotAndReadsOneAction) {
    // Prose and a code fence surround the JSON, and the adapter has to find the object within
    // them.
    answer({text("I will click the report.\n```json\n{\"action\": \"left_click\", \"coordinate\": [1440, 900]}\n```")});
    auto p = planner(std::make_shared<JSONToolPlannerAdapter>());
    const OutcomeFeedback previous{"left click @ (10, 20)", true, "recorded", true, std::nullopt};
    const auto plan = p->plan("open the report", screenWithImage(), windows, previous, {});
    ASSERT_TRUE(plan) << plan.error().text();
    // The pixel is halved by the 2× scale and moved by the display's origin: 1440 / 2 + 100 = 820
    // and 900 / 2 + 50 = 500.
    EXPECT_EQ(*plan, std::vector{AgentAction::click({820, 500}, MouseButton::left)});

    const auto bodies = requests();
    ASSERT_EQ(bodies.size(), 1u);
    const auto& body = bodies[0];
    EXPECT_EQ(body["model"], "planner-model");
    EXPECT_EQ(body["max_tokens"], 512);
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(body["messages"][0], nlohmann::json::parse(
                                       R"({"role":"system","content":[{"type":"text","text":"Plan carefully."}]})"));
    const auto& user = body["messages"][1]["content"];
    ASSERT_EQ(user.size(), 2u);
    // The previous outcome comes before the goal in the same text part, and the screenshot follows
    // as a part of its own.
    EXPECT_EQ(user[0]["text"], AgentPlannerPrompt::outcomeLine(previous) + AgentPlannerPrompt::user("open the report", windows));
    EXPECT_EQ(user[1]["image_url"]["url"],
              "data:image/png;base64," + base64Encoded(std::string(screenshotBytes.begin(), screenshotBytes.end())));
}

TEST_F(LocalPlannerServer, ANativeToolTurnOffersEveryToolAndKeepsTheCallsUpToDone) {
    // Four calls are scripted and three come back. The one after done has an unreadable
    // coordinate, yet the turn succeeds, because the plan ends at done.
    answer({Reply{200, "",
                  nlohmann::json::array({{"left_click", R"({"coordinate":[1440,900]})"},
                                         {"type", R"({"text":"quarterly","press_enter":true})"},
                                         {"done", R"({"text":"typed"})"},
                                         {"left_click", R"({"coordinate":"nonsense"})"}}),
                  false}});
    // The single-action default prompt gives way to the tool-calling instructions.
    auto p = planner(std::make_shared<NativeToolPlannerAdapter>(), std::string(AgentPlannerPrompt::system));
    const auto plan = p->plan("search the report", screenWithImage(), windows, {});
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(*plan, (std::vector{AgentAction::click({820, 500}, MouseButton::left),
                                  AgentAction::typeText("quarterly", true), AgentAction::done("typed")}));

    const auto body = requests().at(0);
    // Turns with tools are not streamed, which sends the handler down the branch that builds
    // tool_calls.
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_EQ(body["tool_choice"], "auto");
    ASSERT_EQ(body["tools"].size(), AgentToolSpecs::actionNames().size());
    EXPECT_EQ(body["tools"][0]["type"], "function");
    EXPECT_EQ(body["messages"][0]["content"][0]["text"], AgentPlannerPrompt::toolFirstSystem);
    EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"].get<std::string>().rfind("data:image/png;base64,", 0),
              0u);
}

TEST_F(LocalPlannerServer, RepliesThePlannerCannotUseFailTheTurn) {
    const auto malformed = PlanFailure::Kind::planning;
    // Faults in the model's reply count as planning failures, while a failed request is of kind
    // other. An empty text leaves the message unchecked.
    struct Case {
        const char* what;
        Reply reply;
        PlanFailure::Kind kind;
        std::string text;
    };
    // The screen is 2880 pixels wide, so x = 2881 falls outside it even though the JSON itself is
    // sound.
    const std::vector<Case> cases{
        {"prose", text("I cannot see a report on this screen."), malformed,
         "malformedToolOutput(\"no JSON object in model output: I cannot see a report on this screen.\")"},
        {"unknown action", text(R"({"action": "fly", "coordinate": [1, 1]})"), malformed, ""},
        {"off the screen", text(R"({"action": "left_click", "coordinate": [2881, 10]})"), malformed,
         "coordinatesOutOfBounds"},
        {"server error", Reply{503, "", nullptr, false}, PlanFailure::Kind::other, "HTTP status 503"},
    };
    // One planner serves the whole table, so a failed turn must leave nothing behind that spoils
    // the next.
    auto p = planner(std::make_shared<JSONToolPlannerAdapter>());
    for (const auto& c : cases) {
        answer({c.reply});
        const auto plan = p->plan("open the report", screenWithImage(), windows, {});
        ASSERT_FALSE(plan) << c.what;
        EXPECT_EQ(plan.error().kind, c.kind) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(plan.error().text(), c.text) << c.what;
        }
    }
}

TEST_F(LocalPlannerServer, ASilentServerTimesOutAndAStoppedTaskIsCancelled) {
    auto clock = std::make_shared<ManualClock>();
    auto p = planner(std::make_shared<JSONToolPlannerAdapter>(), "Plan carefully.", ModelCoordinateSpace::imagePixels(),
                     clock);
    answer({Reply{200, R"({"action":"done"})", nullptr, true}});
    auto pending = std::async(std::launch::async, [&] { return p->plan("open", screenWithImage(), windows, {}); });
    // Time may move only once the request is in flight; otherwise the limit could pass before
    // anything was sent.
    ASSERT_TRUE(arrivals.try_acquire_for(20s));
    while (pending.wait_for(10ms) != std::future_status::ready) clock->advance(6s);
    // Each advance of 6 s exceeds the 5 s limit, and repeating it covers an advance that came
    // before the transport had started to measure.
    const auto timedOut = pending.get();
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().kind, PlanFailure::Kind::other);
    EXPECT_NE(timedOut.error().text().find("transport failure"), std::string::npos) << timedOut.error().text();

    // The task is stopped while the model thinks: no plan, a cancellation.
    auto q = planner(std::make_shared<JSONToolPlannerAdapter>());
    // The first handler may still be waiting at the gate. This reply is held as well, so the turn
    // cannot end with a plan before the stop is requested.
    answer({Reply{200, R"({"action":"done"})", nullptr, true}});
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return q->plan("open", screenWithImage(), windows, stop.get_token()); });
    ASSERT_TRUE(arrivals.try_acquire_for(20s));
    stop.request_stop();
    const auto cancelled = stopped.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, PlanFailure::Kind::cancelled);
}

// The GUI agent-loop adapter drives the whole loop: a click, typing, then the model's answer.
TEST_F(LocalPlannerServer, TheHoloAdapterDrivesTheAgentLoopToItsAnswer) {
    answer({
        text(R"(Step: {"note": null, "thought": "the report is listed", "tool_call": {"tool_name": "click", "element": "report.txt row", "x": 500, "y": 500}})"),
        text(R"({"thought": "search box focused", "tool_call": {"tool_name": "write", "content": "s3cret-Quarter", "press_enter": true}})"),
        text(R"({"tool_call": {"tool_name": "answer", "content": "report opened"}})"),
    });
    // A 1000 × 500 display captured at 2×.
    AgentObservation observation{screenshotBytes, {2000, 1000}, {{0, 0}, {1000, 500}}, 2, std::nullopt};
    auto vlm = planner(std::make_shared<HoloAgentLoopAdapter>(), std::string(HoloAgentLoopAdapter::defaultSystemPrompt),
                       ModelCoordinateSpace::normalizedUnit());
    // The allowed bundle is the one the fixed frontmost app reports, so the gate lets benign
    // actions through; the zero interval removes the pacing between them.
    SafetyPolicy policy;
    policy.mode = ExecutionMode::autoExecuteBenign;
    policy.allowedBundleIDs = {"org.example.editor"};
    policy.minInterActionMs = 0;
    auto executor = std::make_shared<RecordingActionExecutor>();
    auto clock = std::make_shared<ManualClock>();
    // Started before the agent exists, so the capture covers its whole run.
    test::LogCapture log;
    ComputerUseAgent agent({vlm, executor, std::make_shared<DefaultSafetyGate>(policy),
                            std::make_shared<FixedScreenObserver>(observation),
                            std::make_shared<FixedFrontmostApp>("org.example.editor"), std::make_shared<FixedConfirmer>(true),
                            std::make_shared<NoActionVerification>(), std::make_shared<NoSettle>(), clock, {}, {}});

    const auto results = agent.run("open the quarterly report", windows, 5);
    // The model's 500, 500 are read as halves of a 0 to 1000 range: half of the 1000 × 500 display
    // is (500, 250), whatever the 2× capture size.
    EXPECT_EQ(executor->recorded(), (std::vector{AgentAction::click({500, 250}, MouseButton::left),
                                                 AgentAction::typeText("s3cret-Quarter", true)}));
    // The answer counts as a third result but is not executed, which leaves two recorded actions.
    // It also ends the run before the limit of five steps.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results.back(), (ActionResult{true, false, "done — report opened"}));

    const auto bodies = requests();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["messages"][0]["content"][0]["text"], HoloAgentLoopAdapter::defaultSystemPrompt);
    // Each turn hears of the previous step through the outcome line.
    const std::string second = bodies[1]["messages"][1]["content"][0]["text"];
    // The outcome line quotes display points, (500, 250), not the 500, 500 the model wrote.
    EXPECT_TRUE(second.starts_with("Previous action: left click @ (500, 250) — executed")) << second;
    // What was typed reaches the model, never the log.
    EXPECT_EQ(log.all().find("s3cret"), std::string::npos) << log.all();
}

// A transport that keeps conversations and answers one fixed reply.
class ConversationalTransport final : public InferenceTransport {
public:
    // Set to false, openConversation still records the attempt but returns no token.
    bool givesTokens = true;
    bool available = true;
    WireResponse reply{R"({"action":"wait","duration":1})", std::nullopt};
    std::vector<std::optional<ConversationToken>> turns;  // the token each turn went in, if any
    std::vector<ConversationToken> closed;
    std::vector<std::int64_t> opened;
    std::vector<WallTime> sweeps;

    std::string label() const override { return "conversational"; }
    bool isAvailable() override { return available; }
    std::optional<ConversationToken> openConversation(std::int64_t maxTokens) override {
        // Recorded before the refusal, so a test sees the attempt either way. The new length also
        // numbers the tokens, starting at conversation-1.
        opened.push_back(maxTokens);
        if (!givesTokens) return std::nullopt;
        return ConversationToken{"conversation-" + std::to_string(opened.size())};
    }
    void closeConversation(const ConversationToken& token) override { closed.push_back(token); }
    void idleSweep(const ModelLifecyclePolicy&, WallTime now) override { sweeps.push_back(now); }
    // Turns without a token land here and are noted as nullopt, which tells the two overloads
    // apart in turns.
    std::expected<WireResponse, InferenceFailure> infer(const WireRequest&, std::stop_token) override {
        turns.push_back(std::nullopt);
        return reply;
    }
    std::expected<WireResponse, InferenceFailure> infer(const WireRequest&, const ConversationToken& token,
                                                        std::stop_token) override {
        turns.push_back(token);
        return reply;
    }
};

TEST(VLMPlanner, OneConversationPerGoalWhenConversational) {
    const auto observation = AgentObservation::testStub();
    const auto adapter = std::make_shared<JSONToolPlannerAdapter>();

    // Not conversational: independent turns, and ending a goal closes nothing.
    auto plain = std::make_shared<ConversationalTransport>();
    // The final false turns conversations off, so beginGoal and endGoal must leave the transport
    // alone.
    VLMPlanner independent(plain, adapter, ModelCoordinateSpace::imagePixels(), 300, "", false);
    independent.beginGoal("goal");
    ASSERT_TRUE(independent.plan("goal", observation, {}, {}));
    independent.endGoal();
    EXPECT_TRUE(plain->opened.empty());
    EXPECT_EQ(plain->turns, std::vector<std::optional<ConversationToken>>{std::nullopt});
    EXPECT_TRUE(plain->closed.empty());

    // Conversational over a transport without conversations: independent turns as well.
    auto none = std::make_shared<ConversationalTransport>();
    none->givesTokens = false;
    VLMPlanner withoutTokens(none, adapter, ModelCoordinateSpace::imagePixels(), 300, "", true);
    withoutTokens.beginGoal("goal");
    ASSERT_TRUE(withoutTokens.plan("goal", observation, {}, {}));
    // The planner asked once, passing its own limit of 300, and went on without a token after the
    // refusal.
    EXPECT_EQ(none->opened, std::vector<std::int64_t>{300});
    EXPECT_EQ(none->turns, std::vector<std::optional<ConversationToken>>{std::nullopt});

    // A second goal begun without ending the first leaves the first conversation open.
    auto kept = std::make_shared<ConversationalTransport>();
    VLMPlanner conversational(kept, adapter, ModelCoordinateSpace::imagePixels(), 300, "", true);
    conversational.beginGoal("first");
    ASSERT_TRUE(conversational.plan("first", observation, {}, {}));
    conversational.beginGoal("second");
    ASSERT_TRUE(conversational.plan("second", observation, {}, {}));
    conversational.endGoal();
    EXPECT_EQ(kept->turns, (std::vector<std::optional<ConversationToken>>{ConversationToken{"conversation-1"},
                                                                          ConversationToken{"conversation-2"}}));
    // endGoal closes just the current conversation and then forgets its token, as the next check
    // shows.
    EXPECT_EQ(kept->closed, std::vector{ConversationToken{"conversation-2"}});
    EXPECT_EQ(conversational.conversation(), std::nullopt);

    const WallTime now{std::chrono::seconds(1'800'000'000)};
    conversational.idleSweep(ModelLifecyclePolicy{}, now);
    // The sweep reaches the transport with the caller's time unchanged.
    EXPECT_EQ(kept->sweeps, std::vector{now});
}

TEST(VLMPlanner, SettingsAndSkippedTurns) {
    auto transport = std::make_shared<ConversationalTransport>();
    const auto observation = AgentObservation::testStub();

    VLMPlanner p(transport, std::make_shared<JSONToolPlannerAdapter>(), ModelCoordinateSpace::normalizedUnit(), 900,
                 "My own prompt", false);
    const auto settings = p.settings();
    EXPECT_EQ(settings, (ResolvedSettings{"My own prompt", 900, std::nullopt, 1, ModelCoordinateSpace::normalizedUnit(),
                                          CapabilitySet::plan | CapabilitySet::act, std::nullopt}));

    // An adapter that cannot plan is skipped before the transport is asked anything.
    auto describer = std::make_shared<test::ScriptedAdapter>();
    describer->adapterSpec.capabilities = CapabilitySet::describe;
    VLMPlanner cannotPlan(transport, describer, ModelCoordinateSpace::imagePixels(), 900, "", false);
    auto skipped = cannotPlan.plan("goal", observation, {}, {});
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error(), PlanFailure::other("skipped(capabilityUnsatisfied(required: 2, have: 0))"));
    // The planners in this test share the transport, so an empty list also covers the first one,
    // of which only the settings were read.
    EXPECT_TRUE(transport->turns.empty());

    // An unavailable model: skipped before the adapter assembles.
    auto planning = std::make_shared<test::ScriptedAdapter>();
    planning->adapterSpec.capabilities = CapabilitySet::plan;
    transport->available = false;
    VLMPlanner unavailable(transport, planning, ModelCoordinateSpace::imagePixels(), 900, "", false);
    EXPECT_EQ(unavailable.plan("goal", observation, {}, {}).error(), PlanFailure::other("skipped(unavailable)"));
    EXPECT_EQ(planning->assembled, 0);

    // A reply read as text plans nothing; a step with a note plans its actions.
    transport->available = true;
    // The same planner works again once the transport is back, so availability is asked on each
    // turn. An empty plan is a success, not a failure.
    EXPECT_EQ(unavailable.plan("goal", observation, {}, {}), std::vector<AgentAction>{});
    // Changing the adapter's reader takes effect on the next turn, since planner and test share
    // the object.
    planning->read = [](const WireResponse&) {
        return std::expected<ModelOutput, InferenceFailure>(
            ModelOutput::mixed({"thought", 0.8}, {AgentAction::wait(500)}));
    };
    // The note is dropped from the plan; only the action is returned.
    EXPECT_EQ(unavailable.plan("goal", observation, {}, {}), std::vector{AgentAction::wait(500)});
}

}  // namespace agent_VLMPlannerTests
using namespace agent_VLMPlannerTests;
}  // namespace quorlane
