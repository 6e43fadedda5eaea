/*
 * Drives the model browser against a local HTTP server, with its searches on real threads and its
 * answers delivered through a test main thread. A search marks the browser as busy and hands its
 * work to the runner given by the fixture. The outcome becomes visible once that work has finished
 * and the main thread's queue has been drained, which the fixture does in that order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "appmodel/HuggingFaceTextModelBrowserModel.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane {
namespace appmodel_HuggingFaceTextModelBrowserModelTests {

using test::Gate;

// A local server in the Hub's place; the browser's searches run on threads of their own.
class BrowserModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/api/models", [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The handler runs on the server's threads, so the list of targets needs the lock
                // when requests overlap.
                std::lock_guard lock(mutex);
                targets.push_back(request.target);
            }
            // Holds the answer to the query "slow" until the gate opens, which gives a test time
            // to act while a search is in flight.
            if (request.get_param_value("search") == "slow") release.wait();
            response.status = status;
            response.set_content(body, "application/json");
        });
        server.start();
        model = std::make_shared<HuggingFaceTextModelBrowserModel>(
            std::make_shared<HuggingFaceTextModelDiscovery>(std::make_shared<CurlHTTPTransport>(), server.url("")), mainThread,
            [this](std::function<void()> work) { threads.emplace_back(std::move(work)); });
    }
    void TearDown() override {
        // The gate opens before the threads are joined. If a test ended early with a slow request
        // pending, joining first would wait for an answer the server is still holding back.
        release.open();
        threads.clear();
    }
    // Waits for the search's answer to reach the main thread.
    void settle() {
        // Destroying a jthread joins it, so the searches are finished before the queue is drained.
        // Draining first could miss an answer that had not been posted yet.
        threads.clear();
        mainThread->drain();
    }

    std::mutex mutex;
    std::vector<std::string> targets;
    int status = 200;
    std::string body = R"([{"id": "org/plain"}])";
    Gate release;
    // Declared after the state its handler uses, and so destroyed before it.
    test::LocalHTTPServer server;
    std::shared_ptr<TestMainThread> mainThread = std::make_shared<TestMainThread>();
    std::vector<std::jthread> threads;
    std::shared_ptr<HuggingFaceTextModelBrowserModel> model;
};

TEST_F(BrowserModelTest, SearchesWithTheQueryAndSortOfTheMomentAndShowsFailures) {
    EXPECT_EQ(model->query, "mlx-community/");
    model->sort = HuggingFaceTextModelSort::mostLiked;
    model->search();
    EXPECT_TRUE(model->isSearching());
    // Changed while the search is under way; the request checked below must still carry the
    // original query.
    model->query = "edited meanwhile";
    settle();
    EXPECT_FALSE(model->isSearching());
    ASSERT_EQ(model->results().size(), 1u);
    EXPECT_EQ(model->results()[0].repoID, "org/plain");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_TRUE(targets[0].starts_with("/api/models?search=mlx-community/&filter=text-generation&")) << targets[0];
    EXPECT_NE(targets[0].find("sort=likes&direction=-1&limit=30"), std::string::npos) << targets[0];

    struct Case {
        int status;
        std::string body;
        std::string query;
        std::string message;
    };
    // The first case starts with org/plain still listed, so it also shows that a failure clears
    // older results. The blank query gets its own message although the server would have answered
    // with a valid empty list.
    for (const Case& c : std::vector<Case>{
             {429, "{}", "qwen", "Hugging Face returned HTTP 429."},
             {200, "<html>down</html>", "qwen", "Hugging Face returned an unreadable model catalog response."},
             {200, "[]", "  \n", "Enter a Hugging Face repository id or search term."},
         }) {
        status = c.status;
        body = c.body;
        model->query = c.query;
        model->search();
        settle();
        EXPECT_EQ(model->errorMessage(), c.message);
        EXPECT_TRUE(model->results().empty());
        EXPECT_FALSE(model->isSearching());
    }
}

TEST_F(BrowserModelTest, AStoppedOrSupersededSearchNeverWrites) {
    model->query = "slow";
    model->search();
    // Clears the busy state at once, while the request is still held at the gate. Its answer
    // arrives after that and must leave neither results nor an error.
    model->stop();
    EXPECT_FALSE(model->isSearching());
    release.open();
    settle();
    EXPECT_TRUE(model->results().empty());
    EXPECT_EQ(model->errorMessage(), std::nullopt);

    model->query = "first";
    model->search();
    model->query = "second";
    body = R"([{"id": "org/second"}])";
    // Starts while the first search has not been settled. settle() waits for both, and the second
    // one's result has to stand whichever finishes last.
    model->search();
    settle();
    ASSERT_EQ(model->results().size(), 1u);
    EXPECT_EQ(model->results()[0].repoID, "org/second");
}

}  // namespace
using namespace appmodel_HuggingFaceTextModelBrowserModelTests;
}  // namespace quorlane
