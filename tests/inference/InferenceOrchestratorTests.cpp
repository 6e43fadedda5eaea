/*
 * Drives whole turns through InferenceOrchestrator with scripted parts and checks the order of its
 * stages. A turn first compares capabilities, then asks the transport whether it is available,
 * then assembles the prompt, sends it and parses the reply. Each stage can end the turn, and the
 * counters of the fakes show that later stages did not run. Successful turns are checked for
 * output, timing, provenance and the state handed on.
 */
#include <gtest/gtest.h>

#include "InferenceFakes.hpp"
#include "inference/InferenceOrchestrator.hpp"
#include "inference/adapters/DescribeAdapter.hpp"

namespace quorlane {
namespace inference_InferenceOrchestratorTests {

using namespace std::chrono_literals;
using test::ScriptedAdapter;
using test::ScriptedInferenceTransport;

constexpr CapabilitySet describe = CapabilitySet::describe;
constexpr CapabilitySet plan = CapabilitySet::plan;
constexpr CapabilitySet act = CapabilitySet::act;

// Only the capabilities matter to these tests; the other settings are fixed filler that the
// scripted adapter never reads.
ResolvedSettings allowing(CapabilitySet capabilities) {
    return ResolvedSettings{"prompt", 128, std::nullopt, 1, std::nullopt, capabilities, std::nullopt};
}

InferenceObservation agentObservation() { return InferenceObservation::agent("open the file", test::screen(), {}, std::nullopt); }

// One turn's worth of fakes. Build a new one for each case, since the counters and recorded calls
// keep growing. The fakes hold no clock at first, so a test that measures time must hand them this
// one.
struct Turn {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedInferenceTransport> transport = std::make_shared<ScriptedInferenceTransport>();
    ScriptedAdapter adapter;

    // The orchestrator is new for each run while the transport and adapter stay, so several runs
    // on one Turn add up in transport->calls.
    std::expected<InferenceResult, InferenceFailure> run(CapabilitySet settings, CapabilitySet required,
                                                         std::optional<ConversationToken> conversation = std::nullopt,
                                                         const TurnState& previous = TurnState::empty()) {
        InferenceOrchestrator orchestrator(transport, clock);
        return orchestrator.run(adapter, agentObservation(), allowing(settings), ParseContext{}, previous, required,
                                conversation);
    }
};

TEST(InferenceOrchestrator, CapabilityCheckComesFirstAndNamesWhatTheTurnHad) {
    struct Case {
        CapabilitySet settings, adapter, required;
        std::optional<CapabilitySet> missingHave;  // set when the turn is skipped
    };
    // What a turn has is the overlap of settings and adapter. In the second row describe and
    // describe | plan share only describe, so plan is missing; in the third the overlap is plan,
    // which lacks act; in the last it is plan, which is enough.
    const Case cases[] = {
        {{}, {}, {}, std::nullopt},  // nothing required: passes even with nothing to offer
        {describe, describe | plan, plan, describe},
        {describe | plan | act, plan, plan | act, plan},
        {describe | plan, plan | act, plan, std::nullopt},
    };
    for (const auto& c : cases) {
        Turn turn;
        turn.transport->available = false;  // a passing check then stops at availability
        turn.adapter.adapterSpec.capabilities = c.adapter;
        auto result = turn.run(c.settings, c.required);
        // No row can succeed: those that pass the capability check are stopped by the unavailable
        // transport.
        ASSERT_FALSE(result);
        if (c.missingHave) {
            EXPECT_EQ(result.error(), InferenceFailure(InferenceError::skipped(
                                          InferenceSkipReason::capabilityUnsatisfied(c.required, *c.missingHave))));
            // Zero questions shows that the capability check ran before the transport was
            // consulted.
            EXPECT_EQ(turn.transport->availabilityQuestions, 0);
        } else {
            EXPECT_EQ(result.error(), InferenceFailure(InferenceError::skipped(InferenceSkipReason::unavailable())));
        }
        // Whichever check ended the turn, no prompt was assembled and nothing was sent.
        EXPECT_EQ(turn.adapter.assembled, 0);
        EXPECT_TRUE(turn.transport->calls.empty());
    }
}

TEST(InferenceOrchestrator, ATurnTimesItsPhasesAndRecordsProvenance) {
    Turn turn;
    // All three must share one clock, otherwise the orchestrator would not see the time the fakes
    // let pass.
    turn.adapter.clock = turn.transport->clock = turn.clock;
    turn.adapter.assembleTime = 3ms;
    turn.transport->latency = 250ms;
    // Chosen to end in a fraction: 1500 µs has to be reported as 1.5 ms, not cut to 1.
    turn.adapter.parseTime = 1500us;
    turn.adapter.adapterSpec.capabilities = plan | act;
    turn.transport->transportLabel = "http-vlm";

    auto result = turn.run(describe | plan, plan);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->output, ModelOutput::text({"keywords", 0.5}));
    // Each phase reports its own share, so the 250 ms on the network appear in neither neighbour.
    EXPECT_EQ(result->timing, (InferenceTiming{3, 250, 1.5}));
    // The capabilities the turn ran with: the intersection, not the adapter's whole set.
    EXPECT_EQ(result->provenance, (InferenceProvenance{"scripted", "http-vlm", plan}));
    ASSERT_EQ(turn.transport->calls.size(), 1u);
    EXPECT_EQ(turn.transport->calls[0].request, *turn.adapter.request);
    // A stateless adapter hands the previous state on unchanged.
    EXPECT_EQ(result->nextState, TurnState::empty());
    const TurnState previous{{"clicked OK"}};
    // The second run passes a non-empty state, since an empty one could not tell "handed on" from
    // "reset".
    EXPECT_EQ(turn.run(plan, plan, std::nullopt, previous)->nextState, previous);
}

TEST(InferenceOrchestrator, TimingsOfARealClockAreNonNegativeAndWithinTheCall) {
    auto transport = std::make_shared<ScriptedInferenceTransport>();
    ScriptedAdapter adapter;
    // Without a clock argument the orchestrator has to measure real time by itself.
    InferenceOrchestrator orchestrator(transport);
    // Taken before the call, with the end read after it, so the three phases lie inside this span.
    const auto before = std::chrono::steady_clock::now();
    auto result = orchestrator.run(adapter, agentObservation(), allowing(plan), {}, TurnState::empty(), plan, std::nullopt);
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    ASSERT_TRUE(result);
    const auto& t = result->timing;
    EXPECT_GE(t.assembleMs, 0);
    EXPECT_GE(t.inferMs, 0);
    EXPECT_GE(t.parseMs, 0);
    // The phases follow one another without overlap, so even their sum cannot exceed the span
    // around them.
    EXPECT_LE(t.assembleMs + t.inferMs + t.parseMs, wallMs);
}

TEST(InferenceOrchestrator, AConversationTokenChoosesTheConversationRoad) {
    Turn turn;
    // The order of these two runs matters: calls[0] below is the one with a token and calls[1] the
    // one without.
    ASSERT_TRUE(turn.run(plan, plan, ConversationToken{"c-1"}));
    ASSERT_TRUE(turn.run(plan, plan));
    // Stops the test before the indexing below could read past the end.
    ASSERT_EQ(turn.transport->calls.size(), 2u);
    EXPECT_EQ(turn.transport->calls[0].conversation, ConversationToken{"c-1"});
    EXPECT_EQ(turn.transport->calls[1].conversation, std::nullopt);
}

TEST(InferenceOrchestrator, ErrorsOfAdapterAndTransportPassThroughUnchanged) {
    {
        Turn turn;
        // A failure while assembling must end the turn before the transport is used.
        turn.adapter.request = std::unexpected(InferenceFailure(PlanningError::malformedToolOutput("no goal")));
        EXPECT_EQ(turn.run(plan, plan).error(), InferenceFailure(PlanningError::malformedToolOutput("no goal")));
        EXPECT_TRUE(turn.transport->calls.empty());
    }
    {
        Turn turn;
        // A failed request leaves nothing to parse, so the adapter's parse counter stays at zero.
        turn.transport->reply = std::unexpected(InferenceFailure(OpenAIClientError::http(503)));
        EXPECT_EQ(turn.run(plan, plan).error(), InferenceFailure(OpenAIClientError::http(503)));
        EXPECT_EQ(turn.adapter.parsed, 0);
    }
    {
        Turn turn;
        // Here the request was sent and answered; the error arises in the last stage and must
        // still come out as it is.
        turn.adapter.read = [](const WireResponse&) {
            return std::expected<ModelOutput, InferenceFailure>(std::unexpected(AdapterError::missingMapping));
        };
        EXPECT_EQ(turn.run(plan, plan).error(), InferenceFailure(AdapterError::missingMapping));
    }
}

TEST(InferenceOrchestrator, TheDescribeAdapterRefusesAnAgentObservationBeforeAnythingIsSent) {
    auto transport = std::make_shared<ScriptedInferenceTransport>();
    InferenceOrchestrator orchestrator(transport);
    // Describe is both allowed and required, so the capability check is not what stops this turn.
    // The refusal comes from the adapter looking at the kind of observation, before the transport
    // is called.
    auto result = orchestrator.run(DescribeAdapter{}, agentObservation(), allowing(describe), {}, TurnState::empty(),
                                   describe, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), InferenceFailure(AdapterError::wrongObservation));
    EXPECT_TRUE(transport->calls.empty());
}

TEST(InferenceOrchestrator, AMissingTransportIsUnavailable) {
    // A null transport is a permitted argument and gives the same skip as a transport that reports
    // itself unavailable.
    InferenceOrchestrator orchestrator(nullptr);
    ScriptedAdapter adapter;
    auto result = orchestrator.run(adapter, agentObservation(), allowing(plan), {}, TurnState::empty(), plan, std::nullopt);
    EXPECT_EQ(result.error(), InferenceFailure(InferenceError::skipped(InferenceSkipReason::unavailable())));
    EXPECT_EQ(adapter.assembled, 0);
}

}  // namespace
using namespace inference_InferenceOrchestratorTests;
}  // namespace quorlane
