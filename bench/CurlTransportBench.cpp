#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"

namespace bench_CurlTransportBench {

// Measured on a loaded 8-core machine (ci preset), median of 3:
//   one connection per exchange:   sequential 56 ms (95 connections), four threads 47 ms (100)
//   pooled idle connections:       sequential 33 ms (1 connection),   four threads 28 ms (4)

// A local server that keeps connections open, as model servers and the Hub do.
struct KeepAliveServer {
    KeepAliveServer() {
        server.routes().set_keep_alive_max_count(100'000);
        server.routes().set_keep_alive_timeout(1);
        // Without it the server's reply waits on the client's delayed acknowledgement (40 ms)
        // once a connection is reused; real model servers set it too.
        server.routes().set_tcp_nodelay(true);
        server.routes().Get("/small", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                clientPorts.insert(request.remote_port);
            }
            response.set_content(R"({"ok":true})", "application/json");
        });
        server.start();
    }
    // Connections the server saw (client ports are not reused while the server runs this briefly).
    double connections() {
        std::lock_guard lock(mutex);
        return static_cast<double>(clientPorts.size());
    }
    std::mutex mutex;
    std::set<int> clientPorts;
    quorlane::test::LocalHTTPServer server;
};

// 100 small requests one after another, as a Hub search with its detail look-ups makes them.
void BM_CurlHundredSmallRequests(benchmark::State& state) {
    KeepAliveServer local;
    quorlane::CurlHTTPTransport transport;
    quorlane::HTTPRequest request;
    request.url = local.server.url("/small");
    for (auto _ : state) {
        int ok = 0;
        for (int i = 0; i < 100; ++i) {
            auto response = transport.data(request);
            ok += response && response->status == 200 ? 1 : 0;
        }
        if (ok != 100) state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["connectionsPer100"] = local.connections() * 100.0 / static_cast<double>(state.iterations() * 100);
}
BENCHMARK(BM_CurlHundredSmallRequests)->Unit(benchmark::kMillisecond);

// The same 100 requests from four threads at once through one transport.
void BM_CurlHundredSmallRequestsFourThreads(benchmark::State& state) {
    KeepAliveServer local;
    quorlane::CurlHTTPTransport transport;
    quorlane::HTTPRequest request;
    request.url = local.server.url("/small");
    for (auto _ : state) {
        std::atomic<int> ok = 0;
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 25; ++i) {
                    auto response = transport.data(request);
                    if (response && response->status == 200) ++ok;
                }
            });
        workers.clear();
        if (ok != 100) state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["connectionsPer100"] = local.connections() * 100.0 / static_cast<double>(state.iterations() * 100);
}
BENCHMARK(BM_CurlHundredSmallRequestsFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_CurlTransportBench
using namespace bench_CurlTransportBench;
