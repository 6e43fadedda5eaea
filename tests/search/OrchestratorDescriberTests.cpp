/*
 * Checks how a window image and a prompt become a short description. The describer asks the
 * transport whether it is available, lets the adapter and the image be checked, sends one request,
 * and has the adapter turn the reply into text with a confidence. Most tests use a scripted
 * transport that records requests and returns a prepared reply, so the reply must be set before
 * the call. The last test runs the same path over HTTP against a local server.
 */
#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "inference/InferenceFakes.hpp"
#include "inference/OpenAIInferenceTransport.hpp"
#include "inference/adapters/DescribeAdapter.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "search/OrchestratorDescriber.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAdapter;
using test::ScriptedInferenceTransport;

// The transport is declared first because members are initialised in declaration order and the
// describer takes it as an argument. Both share it, so a test can script replies and read the
// recorded calls through its own pointer.
struct Describer {
    std::shared_ptr<ScriptedInferenceTransport> transport = std::make_shared<ScriptedInferenceTransport>();
    OrchestratorDescriber describer{transport, std::make_shared<DescribeAdapter>(), 256, "http-vlm"};
};

TEST(DescribeAdapter, SpecIsFixed) {
    // Compares the whole specification at once, so a change to any field shows up here.
    EXPECT_EQ(DescribeAdapter{}.spec(), (ModelAdapterSpec{"vlm.describe", "Window Describe VLM", ModelModality::vision,
                                                          CapabilitySet::describe, false, false}));
}

TEST(DescribeAdapter, RepliesAreTrimmedAndEmptyOnesHaveNoConfidence) {
    // Trimming covers Unicode blanks too, such as the ideographic space and the no-break space in
    // the last row. Confidence is 0.8 whenever text remains and 0 when none does.
    const std::pair<std::string, WindowDescription> cases[] = {
        {"  terminal, build log, error\n", {"terminal, build log, error", 0.8}},
        {" \n\t \r\n", {"", 0}},
        {"", {"", 0}},
        {"\u3000mail\u00a0", {"mail", 0.8}},
    };
    for (const auto& [reply, expected] : cases) {
        // Tool calls and the context are not looked at.
        const WireResponse response{reply, std::vector<WireToolCall>{{"click", "{}"}}};
        EXPECT_EQ(DescribeAdapter{}.parse(response, ParseContext{}), ModelOutput::text(expected)) << reply;
    }
}

TEST(OrchestratorDescriber, SendsThePromptAsSystemMessageAndTheImageAlone) {
    Describer d;
    d.transport->reply = WireResponse{"  editor, readme.md, git diff\n", std::nullopt};
    auto description = d.describer.describeTurn(test::pngSnapshot(), "P");
    ASSERT_TRUE(description) << description.error().description();
    EXPECT_EQ(*description, (WindowDescription{"editor, readme.md, git diff", 0.8}));
    ASSERT_EQ(d.transport->calls.size(), 1u);
    // The prompt fills the first field and the second stays empty, so the image is the only user
    // content. The bytes are the snapshot's own, 256 is the limit given to the describer, and the
    // remaining options are unset.
    const WireRequest expected{"P", "", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 1, 2}, 256, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(d.transport->calls[0].request, expected);
    EXPECT_EQ(d.transport->calls[0].conversation, std::nullopt);
    EXPECT_EQ(d.describer.label(), "http-vlm");
}

TEST(OrchestratorDescriber, WhiteSpaceRepliesAreEmptyDescriptionsNotFailures) {
    Describer d;
    d.transport->reply = WireResponse{"   \n\n ", std::nullopt};
    // The call succeeds with empty text, so a caller has to look at the text as well as at the
    // error to know whether there is a description.
    EXPECT_EQ(d.describer.describe(test::pngSnapshot(), "P", {}), (WindowDescription{"", 0}));
}

TEST(OrchestratorDescriber, FailuresKeepTheirTypes) {
    {
        // Unavailable: nothing is assembled or sent.
        Describer d;
        d.transport->available = false;
        auto result = d.describer.describeTurn(test::pngSnapshot(), "P");
        EXPECT_EQ(result.error(), InferenceFailure(InferenceError::skipped(InferenceSkipReason::unavailable())));
        EXPECT_TRUE(d.transport->calls.empty());
        // describe() reduces the typed failure to a message, while describeTurn() above keeps the
        // type for callers that need to tell failures apart.
        EXPECT_EQ(d.describer.describe(test::pngSnapshot(), "P", {}).error().message, "skipped(unavailable)");
    }
    {
        // A deferred snapshot fails after the availability question, before anything is sent.
        Describer d;
        CapturedImage deferred = test::pngSnapshot();
        // The deferred handle carries an identifier where the request needs image bytes.
        deferred.handle = CapturedImage::ImageHandle::deferred(UUID{});
        EXPECT_EQ(d.describer.describeTurn(deferred, "P").error(), InferenceFailure(AdapterError::unsupportedImage));
        EXPECT_EQ(d.transport->availabilityQuestions, 1);
        EXPECT_TRUE(d.transport->calls.empty());
    }
    {
        Describer d;
        // The transport's own error comes back unchanged, with its HTTP status, and is not
        // replaced by a general one.
        d.transport->reply = std::unexpected(InferenceFailure(OpenAIClientError::http(500)));
        EXPECT_EQ(d.describer.describeTurn(test::pngSnapshot(), "P").error(), InferenceFailure(OpenAIClientError::http(500)));
    }
    {
        // An adapter that cannot describe is skipped with what the turn had.
        auto transport = std::make_shared<ScriptedInferenceTransport>();
        // Left at its defaults, the scripted adapter offers no capabilities. The failure names
        // what was required first and what was there second.
        auto planner = std::make_shared<ScriptedAdapter>();
        OrchestratorDescriber describer(transport, planner, 64, "mlx");
        EXPECT_EQ(describer.describeTurn(test::pngSnapshot(), "P").error(),
                  InferenceFailure(InferenceError::skipped(
                      InferenceSkipReason::capabilityUnsatisfied(CapabilitySet::describe, CapabilitySet{}))));
    }
}

TEST(OrchestratorDescriber, OutputsOtherThanTextGiveAnEmptyDescription) {
    // The mixed output does contain a note with confidence 0.9, yet it gives an empty description
    // as well: only the plain text form counts.
    const ModelOutput outputs[] = {
        ModelOutput::mixed({"note", 0.9}, {}),
        ModelOutput::actions({}),
        ModelOutput::regions({BoundingBox{{{0, 0}, {1, 1}}, "box", 1}}),
    };
    for (const auto& output : outputs) {
        auto transport = std::make_shared<ScriptedInferenceTransport>();
        auto adapter = std::make_shared<ScriptedAdapter>();
        // Without this the turn would be skipped for a missing capability, as in the test above,
        // and the scripted output would never be read.
        adapter->adapterSpec.capabilities = CapabilitySet::describe;
        // Captures the output by value, so the adapter owns its copy beyond this iteration's
        // reference.
        adapter->read = [output](const WireResponse&) { return std::expected<ModelOutput, InferenceFailure>(output); };
        OrchestratorDescriber describer(transport, adapter, 64, "mlx");
        EXPECT_EQ(describer.describeTurn(test::pngSnapshot(), "P"), (WindowDescription{"", 0}));
    }
}

TEST(OrchestratorDescriber, PreparationAvailabilityAndSweepsAreTheTransports) {
    Describer d;
    d.transport->prepared = false;
    d.transport->available = false;
    EXPECT_FALSE(d.describer.prepare({}));
    EXPECT_FALSE(d.describer.isAvailable());
    // The same describer must now give the opposite answers, which shows that it asks the
    // transport each time instead of remembering the first result.
    d.transport->prepared = true;
    d.transport->available = true;
    EXPECT_TRUE(d.describer.prepare({}));
    EXPECT_TRUE(d.describer.isAvailable());

    const ModelLifecyclePolicy policy{120, 15};
    const WallTime now = WallTime(std::chrono::seconds(1'700'000'123));
    // Policy and time are handed on unchanged, and one sweep of the describer is exactly one sweep
    // of the transport.
    d.describer.idleSweep(policy, now);
    ASSERT_EQ(d.transport->sweeps.size(), 1u);
    EXPECT_EQ(d.transport->sweeps[0].first, policy);
    EXPECT_EQ(d.transport->sweeps[0].second, now);
}

TEST(OrchestratorDescriber, DescribesAWindowThroughALocalEndpoint) {
    test::LocalHTTPServer server;
    // The handler runs on a server thread, so the captured body is written and read under this
    // lock.
    std::mutex mutex;
    std::string body;
    server.routes().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            body = request.body;
        }
        // The reply arrives as two content deltas and an end marker. Joined they read " terminal,
        // make error" plus a line feed, so the expected text also shows that trimming happens
        // after joining and that the inner blank survives.
        response.set_chunked_content_provider("text/event-stream", [](std::size_t, httplib::DataSink& sink) {
            const std::string events = "data: {\"choices\":[{\"delta\":{\"content\":\" terminal,\"}}]}\n\n"
                                       "data: {\"choices\":[{\"delta\":{\"content\":\" make error\\n\"}}]}\n\n"
                                       "data: [DONE]\n\n";
            sink.write(events.data(), events.size());
            sink.done();
            return true;
        });
    });
    // The route is registered before the server starts, so the first request already finds it.
    server.start();

    OpenAICompatibleClient client(*ParsedURL::parse(server.url("/v1")), std::nullopt, 30s,
                                  std::make_shared<CurlHTTPTransport>());
    auto transport = std::make_shared<OpenAIInferenceTransport>(client, "qwen3-vl", "http-vlm");
    OrchestratorDescriber describer(transport, std::make_shared<DescribeAdapter>(), 200, "http-vlm");
    auto description = describer.describe(test::pngSnapshot({1, 2, 3}), "Describe.", {});
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(description) << description.error().message;
    EXPECT_EQ(*description, (WindowDescription{"terminal, make error", 0.8}));

    std::lock_guard lock(mutex);
    auto sent = parseJson(body);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["model"], "qwen3-vl");
    EXPECT_EQ((*sent)["max_tokens"], 200);
    // The empty user text is left out, leaving the image as the only part of the user message. The
    // bytes 1, 2, 3 are AQID in Base64.
    EXPECT_EQ((*sent)["messages"], nlohmann::json::parse(R"([
        {"role":"system","content":[{"type":"text","text":"Describe."}]},
        {"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AQID"}}]}])"));
}

}  // namespace
}  // namespace quorlane
