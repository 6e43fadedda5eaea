#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace net_CurlLeastRateTests {

using namespace std::chrono_literals;

// A body sent as `pieces` pieces of `pieceBytes` with a pause before each, after an optional
// first burst; the server stops early when the client has gone.
struct Pace {
    const char* name;
    std::size_t burstBytes;
    std::size_t pieceBytes;
    std::chrono::milliseconds pause;
    int pieces;
    HTTPRequest::LeastRate leastRate;
    bool ends;  // the exchange completes; else it fails as too slow
};

// The least rate over a window ends a trickle that the idle limit never would: bytes keep
// moving, only too few of them. A body at or above the rate goes through whatever its length.
TEST(CurlLeastRate, ATransferBelowTheLeastRateOverItsWindowFailsAsTooSlow) {
    const HTTPRequest::LeastRate oneKilobytePerSecond{1024, 1s};
    const Pace paces[] = {
        {"one byte every 100 ms", 0, 1, 100ms, 40, oneKilobytePerSecond, false},
        {"a burst, then a trickle", 200'000, 1, 100ms, 40, oneKilobytePerSecond, false},
        {"a pause longer than a window between pieces", 64 * 1024, 64 * 1024, 1600ms, 3, oneKilobytePerSecond, false},
        {"fast", 0, 64 * 1024, 5ms, 16, oneKilobytePerSecond, true},
        {"slow but above the rate, over several windows", 0, 4 * 1024, 100ms, 25, oneKilobytePerSecond, true},
        {"no least rate: a trickle is waited for", 0, 1, 100ms, 12, {}, true},
    };
    std::atomic<const Pace*> current{nullptr};
    test::LocalHTTPServer server;
    server.routes().Get("/body", [&](const httplib::Request&, httplib::Response& response) {
        const Pace pace = *current.load();
        auto sent = std::make_shared<int>(-1);
        response.set_chunked_content_provider("application/octet-stream", [pace, sent](std::size_t, httplib::DataSink& sink) {
            if (*sent < 0) {
                *sent = 0;
                if (pace.burstBytes > 0) {
                    const std::string burst(pace.burstBytes, 'b');
                    return sink.write(burst.data(), burst.size());
                }
                return true;
            }
            if (*sent == pace.pieces) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(pace.pause);
            ++*sent;
            const std::string piece(pace.pieceBytes, 'p');
            return sink.is_writable() && sink.write(piece.data(), piece.size());
        });
    });
    server.start();
    CurlHTTPTransport transport;

    for (const auto& pace : paces) {
        SCOPED_TRACE(pace.name);
        current = &pace;
        HTTPRequest request;
        request.url = server.url("/body");
        request.leastRate = pace.leastRate;
        std::size_t received = 0;
        HTTPBodyReceiver receiver;
        receiver.onBytes = [&](std::string_view bytes) {
            received += bytes.size();
            return true;
        };
        const auto exchange = transport.download(request, receiver);
        if (pace.ends) {
            ASSERT_TRUE(exchange) << exchange.error().description();
            EXPECT_EQ(received, pace.burstBytes + pace.pieceBytes * static_cast<std::size_t>(pace.pieces));
        } else {
            ASSERT_FALSE(exchange);
            EXPECT_TRUE(exchange.error().is(HTTPError::Code::tooSlow)) << exchange.error().description();
            EXPECT_LT(received, pace.burstBytes + pace.pieceBytes * static_cast<std::size_t>(pace.pieces));
        }
    }
}

}  // namespace net_CurlLeastRateTests
}  // namespace quorlane
