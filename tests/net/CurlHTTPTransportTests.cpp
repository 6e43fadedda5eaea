#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "net/CurlHTTPTransport.hpp"
#include "net/HTTPRedirect.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ManualClock.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane {
namespace net_CurlHTTPTransportTests {

using namespace std::chrono_literals;
using test::Gate;
using test::LocalHTTPServer;

// What the server saw of the last request to a route.
struct Seen {
    std::mutex mutex;
    std::string method;
    std::string body;
    std::optional<std::string> authorization;
    httplib::Headers headers;
    int count = 0;

    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        method = request.method;
        body = request.body;
        authorization = request.has_header("Authorization") ? std::optional(request.get_header_value("Authorization")) : std::nullopt;
        headers = request.headers;
        ++count;
    }
};

HTTPRequest get(std::string url) {
    HTTPRequest request;
    request.url = std::move(url);
    return request;
}

// The next line as text, "<end>" at the end, or "<error …>".
std::string next(HTTPLineStream& stream) {
    auto line = stream.nextLine();
    if (!line) return "<error " + line.error().description() + ">";
    if (!*line) return "<end>";
    return **line;
}

std::vector<std::string> drain(HTTPLineStream& stream) {
    std::vector<std::string> lines;
    while (true) {
        auto line = stream.nextLine();
        if (!line || !*line) return lines;
        lines.push_back(**line);
    }
}

// Streamed routes use text/event-stream: the test server compresses other text types, and a
// compressor holds small writes back.
class CurlHTTPTransportTest : public ::testing::Test {
protected:
    void TearDown() override { release.open(); }

    // Waits for a blocking call without a timer: each look gives the transport a moment.
    template <class T>
    static bool settled(std::future<T>& result) {
        return result.wait_for(10ms) == std::future_status::ready;
    }

    Gate arrived;
    Gate release;
    Seen seen;
    LocalHTTPServer server;
    CurlHTTPTransport transport;
};

TEST_F(CurlHTTPTransportTest, SendsTheRequestAndAnswersAnyStatusWithItsBody) {
    server.routes().Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.status = 201;
        response.set_header("X-Reply", "yes");
        response.set_content("created", "text/plain");
    });
    server.routes().Get("/broken", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content("oops", "text/plain");
    });
    server.start();

    HTTPRequest request;
    request.method = "POST";
    request.url = server.url("/echo");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
    request.body = std::string(5000, 'x');  // large enough that curl would otherwise ask for 100-continue
    auto response = transport.data(request);
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "created");
    EXPECT_EQ(response->headers.value("x-reply"), "yes");
    EXPECT_EQ(response->url, server.url("/echo"));
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, request.body);
    EXPECT_EQ(seen.authorization, "Bearer k");
    EXPECT_EQ(seen.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen.headers.count("Expect"), 0u);

    auto failed = transport.data(get(server.url("/broken")));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, "oops");
    auto lines = transport.lines(get(server.url("/broken")));
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), OpenAIClientError::http(500));
    auto missing = transport.lines(get(server.url("/nowhere")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), OpenAIClientError::http(404));
}

TEST_F(CurlHTTPTransportTest, ExchangesRunConcurrentlyOverTheSharedSession) {
    server.routes().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "application/octet-stream");
    });
    server.start();
    std::vector<std::future<bool>> workers;
    for (int worker = 0; worker < 8; ++worker) {
        workers.push_back(std::async(std::launch::async, [&, worker] {
            bool allEchoed = true;
            for (int i = 0; i < 10; ++i) {
                HTTPRequest request;
                request.method = "POST";
                request.url = server.url("/echo");
                request.body = std::to_string(worker) + ":" + std::to_string(i);
                auto response = transport.data(request);
                allEchoed = allEchoed && response && response->body == request.body;
            }
            return allEchoed;
        }));
    }
    for (auto& worker : workers) EXPECT_TRUE(worker.get());
}

TEST_F(CurlHTTPTransportTest, RefusesLineBreaksInHeadersAndUnparsableURLs) {
    server.routes().Get("/", [&](const httplib::Request& request, httplib::Response&) { seen.record(request); });
    server.start();
    auto injected = get(server.url("/"));
    injected.headers.set("Authorization", "Bearer k\r\nX-Injected: 1");
    auto refused = transport.data(injected);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(HTTPError::Code::invalidRequest));
    EXPECT_FALSE(transport.data(get("not a url")));
    auto ftp = transport.data(get("ftp://127.0.0.1/"));
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().domain, "curl");
    EXPECT_EQ(seen.count, 0);
}

TEST_F(CurlHTTPTransportTest, LinesEndAtAnyLineEndEvenWhenSplitAcrossReads) {
    server.routes().Get("/stream", [&](const httplib::Request&, httplib::Response& response) {
        auto step = std::make_shared<int>(0);
        response.set_chunked_content_provider("text/event-stream", [this, step](std::size_t, httplib::DataSink& sink) {
            switch ((*step)++) {
                case 0: sink.write("first\r", 6); return true;
                case 1: sink.write("\nsec", 4); return true;
                case 2:
                    // The client has handed out "first" before "ond" leaves the server.
                    release.wait();
                    sink.write("ond\n\n\r\nb\xFF\ncs", 12);
                    return true;
                default: sink.write("\xC3", 1); sink.done(); return true;
            }
        });
    });
    server.start();
    auto stream = transport.lines(get(server.url("/stream")));
    ASSERT_TRUE(stream);
    auto first = (*stream)->nextLine();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "first");
    release.open();
    // Empty lines are skipped, text after the last line end is the last line, bad bytes are replaced.
    EXPECT_EQ(drain(**stream), (std::vector<std::string>{"second", "b\xEF\xBF\xBD", "cs\xEF\xBF\xBD"}));
    EXPECT_EQ(next(**stream), "<end>");
}

TEST_F(CurlHTTPTransportTest, AServerThatStopsMidStreamEndsTheLinesWithAFailure) {
    server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        auto step = std::make_shared<int>(0);
        response.set_chunked_content_provider("text/event-stream", [step](std::size_t, httplib::DataSink& sink) {
            if ((*step)++ == 0) {
                sink.write("one\ntwo\n", 8);
                return true;
            }
            return false;  // drops the connection without the closing chunk
        });
    });
    server.start();
    auto stream = transport.lines(get(server.url("/cut")));
    ASSERT_TRUE(stream);
    EXPECT_EQ(next(**stream), "one");
    EXPECT_EQ(next(**stream), "two");
    auto failure = (*stream)->nextLine();
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().kind, OpenAIClientError::Kind::transport);
    EXPECT_FALSE(failure.error().isCancellation());
    EXPECT_EQ((*stream)->nextLine(), failure);  // the failure is final
}

TEST_F(CurlHTTPTransportTest, RedirectsKeepTheKeyOnlyWithinTheOrigin) {
    LocalHTTPServer other;
    Seen seenElsewhere;
    other.routes().Post("/final", [&](const httplib::Request& request, httplib::Response& response) {
        seenElsewhere.record(request);
        response.set_content("elsewhere", "text/plain");
    });
    other.start();
    server.routes().Post("/final", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content("final", "text/plain");
    });
    server.routes().Get("/final", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content("final", "text/plain");
    });
    server.routes().Post("/same", [&](const httplib::Request&, httplib::Response& response) { response.set_redirect("/final", 307); });
    server.routes().Post("/host", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.url("/final", "localhost"), 308);
    });
    server.routes().Post("/upper", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.url("/final", "LOCALHOST"), 307);
    });
    server.routes().Post("/port", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(other.url("/final"), 307);
    });
    server.routes().Post("/away-and-back", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.url("/same", "localhost"), 307);
    });
    server.routes().Post("/see-other", [&](const httplib::Request&, httplib::Response& response) { response.set_redirect("/final", 303); });
    server.start();

    struct Case {
        std::string from;
        Seen* landing;
        bool keepsKey;
        std::string method;
    };
    const Case cases[] = {
        {server.url("/same"), &seen, true, "POST"},
        {server.url("/host"), &seen, false, "POST"},
        {server.url("/upper", "localhost"), &seen, true, "POST"},  // the same host in other letters
        {server.url("/port"), &seenElsewhere, false, "POST"},
        {server.url("/away-and-back"), &seen, false, "POST"},
        {server.url("/see-other"), &seen, true, "GET"},
    };
    for (const auto& c : cases) {
        HTTPRequest request;
        request.method = "POST";
        request.url = c.from;
        request.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "text/plain"}};
        request.body = "payload";
        auto response = transport.data(request);
        ASSERT_TRUE(response) << c.from << ": " << response.error().description();
        EXPECT_EQ(response->status, 200) << c.from;
        std::lock_guard lock(c.landing->mutex);
        EXPECT_EQ(c.landing->authorization.has_value(), c.keepsKey) << c.from;
        EXPECT_EQ(c.landing->method, c.method) << c.from;
        EXPECT_EQ(c.landing->body, c.method == "POST" ? "payload" : "") << c.from;
    }
}

TEST_F(CurlHTTPTransportTest, RedirectLoopsAndForeignSchemesFail) {
    std::atomic<int> loops = 0;
    server.routes().Get("/loop", [&](const httplib::Request&, httplib::Response& response) {
        ++loops;
        response.set_redirect("/loop", 302);
    });
    server.routes().Get("/sixteen", [&](const httplib::Request& request, httplib::Response& response) {
        const int hop = request.has_param("n") ? std::stoi(request.get_param_value("n")) : 0;
        if (hop < 16) response.set_redirect("/sixteen?n=" + std::to_string(hop + 1), 301);
        else response.set_content("arrived", "text/plain");
    });
    server.routes().Get("/ftp", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("ftp://127.0.0.1/file", 302);
    });
    server.start();

    auto loop = transport.data(get(server.url("/loop")));
    ASSERT_FALSE(loop);
    EXPECT_TRUE(loop.error().is(HTTPError::Code::tooManyRedirects));
    EXPECT_EQ(loops.load(), 1 + HTTPRedirect::maximumHops);
    auto sixteen = transport.data(get(server.url("/sixteen")));
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->body, "arrived");
    EXPECT_EQ(sixteen->url, server.url("/sixteen?n=16"));
    auto ftp = transport.data(get(server.url("/ftp")));
    ASSERT_FALSE(ftp);
    EXPECT_TRUE(ftp.error().is(HTTPError::Code::redirectRefused));
}

TEST_F(CurlHTTPTransportTest, NothingMovingForTheTimeOutFailsTheExchange) {
    auto clock = std::make_shared<ManualClock>();
    CurlHTTPTransport slowTransport(clock);
    server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
        arrived.open();
        release.wait();
        response.set_content("late", "text/plain");
    });
    server.routes().Get("/stalls", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("one\n", 4);
                return true;
            }
            release.wait();
            sink.done();
            return true;
        });
    });
    server.start();

    auto request = get(server.url("/silent"));
    request.timeout = 5s;
    auto silent = std::async(std::launch::async, [&] { return slowTransport.data(request); });
    ASSERT_TRUE(arrived.wait());
    while (!settled(silent)) clock->advance(6s);
    auto timedOut = silent.get();
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(timedOut.error().is(HTTPError::Code::timedOut));

    auto streamRequest = get(server.url("/stalls"));
    streamRequest.timeout = 5s;
    auto stream = slowTransport.lines(streamRequest);
    ASSERT_TRUE(stream);
    EXPECT_EQ(next(**stream), "one");
    auto stalled = std::async(std::launch::async, [&] { return (*stream)->nextLine(); });
    while (!settled(stalled)) clock->advance(6s);
    auto line = stalled.get();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), OpenAIClientError::transport("quorlane.http 2"));
}

TEST_F(CurlHTTPTransportTest, AStopRequestEndsTheExchangeAtOnce) {
    server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
        arrived.open();
        release.wait();
        response.set_content("late", "text/plain");
    });
    server.start();

    std::stop_source stop;
    auto pending = std::async(std::launch::async, [&] { return transport.data(get(server.url("/silent")), stop.get_token()); });
    ASSERT_TRUE(arrived.wait());
    stop.request_stop();
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(HTTPError::Code::cancelled));

    auto already = transport.lines(get(server.url("/silent")), stop.get_token());
    ASSERT_FALSE(already);
    EXPECT_TRUE(already.error().isCancellation());
}

TEST_F(CurlHTTPTransportTest, DroppingTheLinesEndsTheTransfer) {
    Gate clientGone;
    server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("first\n", 6);
                return true;
            }
            release.wait();
            const std::string more(1024, 'x');
            for (int i = 0; i < 10000; ++i) {
                if (!sink.is_writable() || !sink.write(more.data(), more.size())) {
                    clientGone.open();
                    return false;
                }
            }
            sink.done();
            return true;
        });
    });
    server.start();
    auto stream = transport.lines(get(server.url("/endless")));
    ASSERT_TRUE(stream);
    EXPECT_EQ(next(**stream), "first");
    stream->reset();
    release.open();
    EXPECT_TRUE(clientGone.wait());
}

TEST_F(CurlHTTPTransportTest, DownloadsHandTheFinalBodyOverPieceByPiece) {
    server.routes().Get("/hop", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("redirect body", "text/plain");
        response.set_redirect("/body", 302);
    });
    server.routes().Get("/body", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Kind", "model");
        response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset < 3 * 4096) sink.write(std::string(4096, 'a').data(), 4096);
            else sink.done();
            return true;
        });
    });
    server.start();

    std::vector<std::string> events;
    std::size_t received = 0;
    HTTPBodyReceiver receiver{
        [&](const HTTPResponse& head) {
            events.push_back("head " + std::to_string(head.status) + " " + head.headers.value("X-Kind").value_or(""));
            EXPECT_TRUE(head.body.empty());
            return true;
        },
        [&](std::string_view bytes) {
            if (events.back() != "bytes") events.push_back("bytes");
            received += bytes.size();
            return true;
        },
    };
    auto response = transport.download(get(server.url("/hop")), receiver);
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, server.url("/body"));
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"head 200 model", "bytes"}));
    EXPECT_EQ(received, 3u * 4096);

    // A receiver that refuses the head or a piece ends the exchange.
    for (const bool refuseHead : {true, false}) {
        HTTPBodyReceiver refusing{[&](const HTTPResponse&) { return !refuseHead; }, [](std::string_view) { return false; }};
        auto refused = transport.download(get(server.url("/body")), refusing);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(HTTPError::Code::receiverStopped)) << refused.error().description();
    }
}


TEST_F(CurlHTTPTransportTest, IdleConnectionsAreReusedSafelyFromManyThreads) {
    // A server that keeps connections open; its stop then waits at most 1 s on our idle ones.
    server.routes().set_keep_alive_max_count(1000);
    server.routes().set_keep_alive_timeout(1);
    std::mutex mutex;
    std::set<int> clientPorts;
    server.routes().Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            clientPorts.insert(request.remote_port);
        }
        response.set_content(request.body, "application/octet-stream");
    });
    server.start();
    const auto echo = [&](const std::string& body) {
        HTTPRequest request;
        request.method = "POST";
        request.url = server.url("/echo");
        request.body = body;
        auto response = transport.data(request);
        return response && response->status == 200 && response->body == body;
    };

    for (int i = 0; i < 5; ++i) EXPECT_TRUE(echo("one after another " + std::to_string(i)));
    EXPECT_EQ(clientPorts.size(), 1u);

    // Exchanges at once never share a connection, and every reply reaches its own caller.
    std::vector<std::future<bool>> workers;
    for (int worker = 0; worker < 8; ++worker)
        workers.push_back(std::async(std::launch::async, [&, worker] {
            bool all = true;
            for (int i = 0; i < 20; ++i) all = echo(std::to_string(worker) + ":" + std::to_string(i)) && all;
            return all;
        }));
    for (auto& worker : workers) EXPECT_TRUE(worker.get());
    EXPECT_LE(clientPorts.size(), 9u);
}

// A proxy as company machines name one in http_proxy and https_proxy: it answers everything
// it is sent itself and records what came through it.
TEST(CurlHTTPTransportProxy, KeysNeverCrossAProxyInClear) {
    std::mutex mutex;
    std::vector<std::string> throughProxy;
    LocalHTTPServer proxy;
    // Recorded before the proxy answers, so that each request is seen before its caller returns.
    proxy.routes().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex);
        throughProxy.push_back(request.method + " " + request.target);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    proxy.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("from the proxy", "text/plain");
    });
    proxy.start();
    Seen seen;
    LocalHTTPServer server;
    server.routes().Get("/v1/models", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content("from the server", "text/plain");
    });
    server.start();

    const std::string proxyURL = proxy.url("");
    test::ScopedEnv httpProxy("http_proxy", proxyURL.c_str());
    test::ScopedEnv httpsProxy("https_proxy", proxyURL.c_str());
    test::ScopedEnv allProxy("ALL_PROXY", nullptr);
    test::ScopedEnv noProxy("no_proxy", nullptr);
    test::ScopedEnv noProxyUpper("NO_PROXY", nullptr);

    struct Case {
        std::string url;
        bool withKey;
        bool viaProxy;
    };
    // 192.0.2.1 is a documentation address nothing answers: a direct request there fails.
    const std::vector<Case> cases = {
        {server.url("/v1/models"), true, false},
        {server.url("/v1/models", "localhost"), false, false},
        {"http://192.0.2.1:9/v1/models", false, true},
        {"http://192.0.2.1:9/v1/models", true, false},
        {"https://192.0.2.1:9/v1/models", true, true},  // the proxy sees only a tunnel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.withKey ? " with a key" : ""));
        const auto before = [&] {
            std::lock_guard lock(mutex);
            return throughProxy.size();
        }();
        HTTPRequest request = get(c.url);
        request.timeout = 2s;
        if (c.withKey) request.headers.set("Authorization", "Bearer sk-secret");
        CurlHTTPTransport transport;
        const auto response = transport.data(request);
        std::lock_guard lock(mutex);
        const std::vector<std::string> added(throughProxy.begin() + static_cast<std::ptrdiff_t>(before), throughProxy.end());
        EXPECT_EQ(!added.empty(), c.viaProxy);
        if (c.url.starts_with("https") && !added.empty()) {
            EXPECT_TRUE(added[0].starts_with("CONNECT ")) << added[0];
        }
        if (c.url.starts_with(server.url("")) || c.url.find("localhost") != std::string::npos) {
            ASSERT_TRUE(response) << response.error().description();
            EXPECT_EQ(response->body, "from the server");
        }
    }
    EXPECT_EQ(seen.authorization, std::nullopt);  // the last request to the server had no key
    EXPECT_EQ(seen.count, 2);
}

}  // namespace
using namespace net_CurlHTTPTransportTests;
}  // namespace quorlane
