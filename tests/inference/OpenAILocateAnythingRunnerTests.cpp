/*
 * Runs OpenAILocateAnythingRunner, alone and under LocateAnythingLocator, against a local HTTP
 * server with a canned answer. The runner posts the screenshot with a phrase and reads the tagged
 * boxes in the reply; the locator picks the matching box, maps its centre to a desktop point and
 * reports its steps through a callback. The second test makes the server fail and follows the
 * error through both layers.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "agent/LocateAnythingLocator.hpp"
#include "base/Json.hpp"
#include "inference/OpenAILocateAnythingRunner.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace inference_OpenAILocateAnythingRunnerTests {

using namespace std::chrono_literals;

// A grounding model behind a local endpoint that answers every request with fixed tagged boxes.
class GroundingEndpoint {
public:
    GroundingEndpoint() {
        server.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            bodies.push_back(req.body);
            res.status = status;
            // nlohmann reads a list of key and value pairs as an object and other lists as arrays,
            // so the extra pair of braces after "choices" is what makes it an array of one object.
            const nlohmann::json reply{{"choices", {{{"message", {{"content", answer}}}}}}};
            res.set_content(reply.dump(), "application/json");
        });
        server.start();
    }

    std::shared_ptr<OpenAILocateAnythingRunner> runner() {
        auto client = std::make_shared<const OpenAICompatibleClient>(*ParsedURL::parse(server.url("/v1")), std::nullopt,
                                                                     30s, std::make_shared<CurlHTTPTransport>());
        return std::make_shared<OpenAILocateAnythingRunner>(client, "locate-anything");
    }

    nlohmann::json lastBody() {
        std::lock_guard lock(mutex);
        return bodies.empty() ? nlohmann::json() : parseJson(bodies.back()).value_or(nullptr);
    }

    std::mutex mutex;
    std::vector<std::string> bodies;
    // The second box is written with brackets and spaces, unlike the first, and it is the one the
    // locator has to find.
    std::string answer = "<ref>Cancel</ref><box>0,0,100,100</box> <ref>Send</ref><box>[500, 500, 600, 600]</box>";
    int status = 200;
    test::LocalHTTPServer server;
};

// The sizes must agree: 1000 x 500 points at scale 2 are 2000 x 1000 pixels. The origin at x = 100
// makes a lost display offset show up in the result.
AgentObservation screen() {
    AgentObservation o;
    o.imageData = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    o.pixelSize = {2000, 1000};
    o.displayBounds = Rect{{100, 0}, {1000, 500}};
    o.scaleFactor = 2;
    return o;
}

TEST(OpenAILocateAnythingRunner, ALocatorFindsItsTargetThroughALocalEndpoint) {
    GroundingEndpoint endpoint;
    std::vector<LocateStep> steps;
    LocateAnythingLocator locator(endpoint.runner(), [&](const LocateStep& s) { steps.push_back(s); });
    const auto found = locator.locate("send", screen(), {}, {});
    ASSERT_TRUE(found.has_value());
    // The box for "Send" has its centre at (550, 550) on a grid of 0 to 1000. Over 1000 x 500
    // points that is (550, 275), and the display's left edge adds 100. "Cancel" would have given
    // (150, 25).
    EXPECT_EQ(found->desktopPoint, (Point{100 + 550, 275}));
    EXPECT_EQ(steps, (std::vector<LocateStep>{{LocateStep::Pinpointed{{650, 275}}}}));

    const auto body = endpoint.lastBody();
    EXPECT_EQ(body["model"], "locate-anything");
    const auto& parts = body["messages"][0]["content"];
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["type"], "image_url");
    EXPECT_EQ(parts[1]["text"], "Locate all the instances that match the following description: send.");
}

TEST(OpenAILocateAnythingRunner, AFailingEndpointIsTargetNotFound) {
    GroundingEndpoint endpoint;
    // The body still holds good boxes, so the status alone has to make the call fail.
    endpoint.status = 500;
    const auto runner = endpoint.runner();
    const auto detections = runner->detect(*screen().imageData, LocateAnythingTask::sceneText(), {});
    ASSERT_FALSE(detections.has_value());
    EXPECT_EQ(detections.error().description, "HTTP status 500");
    std::vector<LocateStep> steps;
    LocateAnythingLocator locator(runner, [&](const LocateStep& s) { steps.push_back(s); });
    EXPECT_EQ(locator.locate("send", screen(), {}, {}), std::nullopt);
    EXPECT_EQ(steps, (std::vector<LocateStep>{{LocateStep::NotVisible{0}}}));
}

}  // namespace inference_OpenAILocateAnythingRunnerTests
using namespace inference_OpenAILocateAnythingRunnerTests;
}  // namespace quorlane
