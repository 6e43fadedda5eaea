/*
 * Exercises the registry's probing with a clock that is moved by hand, so time-outs are reached by
 * advancing it instead of by waiting. Small lambdas stand in for real probes, and one that blocks
 * until its stop token fires covers the slow cases. The disk tests read an in-memory snapshot,
 * while the reachability tests send HTTP requests to a server started on this machine. Where a
 * probe or handler blocks, the call under test runs on a second thread; the test first waits on a
 * gate until the probe or handler is running and only then moves the clock or requests a stop.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "models/DiskProbe.hpp"
#include "models/ModelDiskSnapshot.hpp"
#include "models/ModelRegistry.hpp"
#include "models/ReachabilityProbe.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace models_ModelRegistryTests {

using namespace std::chrono_literals;
using test::Gate;
using test::LocalHTTPServer;

// The id doubles as the display name. Disk key and expected size keep their defaults, so a test
// that needs them sets them on the returned copy.
ModelDescriptor entry(std::string id, BackendCategory category, ModelModality modality = ModelModality::vision,
                      std::optional<std::string> endpoint = std::nullopt) {
    ModelDescriptor d;
    d.id = std::move(id);
    d.displayName = d.id;
    d.modality = modality;
    d.category = category;
    if (endpoint) d.endpoint = ParsedURL::parse(*endpoint);
    return d;
}

// The lambda captures by value, so it stays valid after this call returns. It ignores the stop
// token and echoes the descriptor it was handed, which lets a test see what the registry passed
// in.
ModelProbe answering(ModelStatus status, std::int64_t bytes = 0) {
    return [status, bytes](const ModelDescriptor& d, std::stop_token) { return ModelInfo{d, status, bytes}; };
}

// A probe that never answers on its own: it reports that it started and then waits for its stop
// token, as a well-behaved slow probe does.
struct StuckProbe {
    // The probe lambda holds its own references to both gates, so a probe that finishes late can
    // still open them after this struct is gone.
    std::shared_ptr<Gate> started = std::make_shared<Gate>();
    std::shared_ptr<Gate> stopped = std::make_shared<Gate>();

    ModelProbe function() const {
        return [started = started, stopped = stopped](const ModelDescriptor& d, std::stop_token stop) {
            started->open();
            // Nobody else can reach this mutex or the condition variable, so no notification will
            // come; the stop token is the only way out.
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is constantly false, so a spurious wake-up goes back to sleep and only
            // a stop request ends the wait. The "any" variant is needed because
            // std::condition_variable has no wait that takes a stop token.
            wake.wait(lock, stop, [] { return false; });
            stopped->open();
            // Ready with 1 byte differs from both the time-out result and the -1 fallback used
            // below, so a late answer taken by mistake would show up.
            return ModelInfo{d, ModelStatus::ready(), 1};
        };
    }
};

std::vector<std::string> ids(const std::vector<ModelDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
}

// Registering a known id again overwrites it at its old position. Replacing the catalogue drops
// descriptors but keeps both the probes and the cached results.
TEST(ModelRegistry, RegistrationOrderAndCatalogueReplacement) {
    ModelRegistry registry(2s, std::make_shared<ManualClock>());
    registry.registerModels(
        {entry("a", BackendCategory::system), entry("b", BackendCategory::mlx, ModelModality::planner)});
    auto renamed = entry("a", BackendCategory::system);
    renamed.displayName = "renamed";
    registry.registerModel(renamed);
    EXPECT_EQ(ids(registry.all()), (std::vector<std::string>{"a", "b"}));  // replaced in place
    EXPECT_EQ(registry.all()[0].displayName, "renamed");
    EXPECT_EQ(ids(registry.descriptors(ModelModality::planner)), (std::vector<std::string>{"b"}));

    registry.setProbe(answering(ModelStatus::ready(), 5), BackendCategory::system);
    // Setting a probe does not run it, so nothing is cached until the first probe call.
    EXPECT_EQ(registry.cached("a"), std::nullopt);
    ASSERT_TRUE(registry.probe("a"));
    registry.replaceCatalog({});
    EXPECT_TRUE(registry.all().empty());
    EXPECT_EQ(registry.probe("a"), std::nullopt);  // no longer registered
    ASSERT_TRUE(registry.cached("a"));             // but its last result stays
    EXPECT_EQ(registry.cached("a")->status, ModelStatus::ready());
    EXPECT_EQ(registry.cached("a")->onDiskBytes, 5);

    registry.replaceCatalog({entry("a", BackendCategory::system)});
    EXPECT_EQ(registry.probe("a")->status, ModelStatus::ready());  // the probes survive the replacement
    // An id that was never registered gives no result at all, unlike a registered model without a
    // probe, which gives an unknown status.
    EXPECT_EQ(registry.probe("never"), std::nullopt);
    EXPECT_EQ(registry.cached("never"), std::nullopt);
}

// The unknown result is cached like one that came from a probe, so a later cached call returns the
// same value.
TEST(ModelRegistry, CategoryWithoutProbeIsUnknown) {
    ModelRegistry registry(2s, std::make_shared<ManualClock>());
    registry.registerModel(entry("x", BackendCategory::remoteAPI));
    const auto info = registry.probe("x");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, ModelStatus::unknown());
    EXPECT_EQ(info->onDiskBytes, 0);
    EXPECT_EQ(registry.cached("x"), info);
}

// Pins the 2 s limit from both sides: at 1999 ms the call must still be pending, and one more
// millisecond must end it with a failure.
TEST(ModelRegistry, SlowProbeFailsAtTheTimeOutAndIsCached) {
    auto clock = std::make_shared<ManualClock>();
    ModelRegistry registry(2s, clock);
    StuckProbe stuck;
    registry.setProbe(stuck.function(), BackendCategory::mlx);
    registry.registerModel(entry("slow", BackendCategory::mlx));

    auto result = std::async(std::launch::async, [&] { return registry.probe("slow"); });
    // The clock may move only once the probe runs; time advanced before the call began would not
    // count towards its limit.
    ASSERT_TRUE(stuck.started->wait());
    clock->advance(1999ms);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);  // nothing else can finish it
    clock->advance(1ms);
    const auto info = result.get();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, ModelStatus::failed("probe timeout"));
    EXPECT_EQ(info->onDiskBytes, 0);
    EXPECT_EQ(info->descriptor.id, "slow");
    // A time-out is stored like an answer, in contrast to a stop by the caller, which stores
    // nothing.
    EXPECT_EQ(registry.cached("slow"), info);
    EXPECT_TRUE(stuck.stopped->wait());  // the late probe was told to stop
}

// Both models share the stuck probe, and the stop arrives during the first one. The walk must
// neither report "slow" nor go on to deliver "next".
TEST(ModelRegistry, CallerStopEndsTheWaitWithoutCaching) {
    auto clock = std::make_shared<ManualClock>();
    ModelRegistry registry(2s, clock);
    StuckProbe stuck;
    registry.setProbe(stuck.function(), BackendCategory::mlx);
    registry.registerModels({entry("slow", BackendCategory::mlx), entry("next", BackendCategory::mlx)});

    std::stop_source source;
    auto result = std::async(std::launch::async, [&] { return registry.probeAll(source.get_token()); });
    ASSERT_TRUE(stuck.started->wait());
    source.request_stop();
    EXPECT_TRUE(result.get().empty());  // the walk ends; nothing counts as probed
    EXPECT_EQ(registry.cached("slow"), std::nullopt);
    // The caller's stop has to reach the probe's own token as well, or its thread would stay
    // blocked after the walk has returned.
    EXPECT_TRUE(stuck.stopped->wait());
}

// The ids are fixed at the start, but each descriptor is looked up again at its turn. Probing "a"
// removes "b", which is then skipped. "c" starts out as localAPI, for which no probe is set, and
// becomes system during the walk, so it ends up ready instead of unknown.
TEST(ModelRegistry, ProbeAllWalksTheIdsTakenAtTheStart) {
    ModelRegistry registry(2s, std::make_shared<ManualClock>());
    // The probe calls back into the registry, so it has to run while the registry holds no lock
    // that replaceCatalog needs.
    registry.setProbe(
        [&registry](const ModelDescriptor& d, std::stop_token) {
            // While the walk runs, the catalogue loses "b".
            registry.replaceCatalog({entry("a", BackendCategory::system), entry("c", BackendCategory::system)});
            return ModelInfo{d, ModelStatus::ready(), 0};
        },
        BackendCategory::system);
    registry.registerModels({entry("a", BackendCategory::system), entry("b", BackendCategory::system),
                             entry("c", BackendCategory::localAPI)});
    const auto infos = registry.probeAll();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].descriptor.id, "a");
    EXPECT_EQ(infos[1].descriptor.id, "c");
    EXPECT_EQ(infos[1].status, ModelStatus::ready());  // probed as it is registered now

    ModelRegistry empty(2s, std::make_shared<ManualClock>());
    EXPECT_TRUE(empty.probeAll().empty());
}

// The second argument, -1, is the fallback. It comes back when the operation throws, when the
// limit expires and when the caller's token is already stopped. The clock stands still for the
// first two calls, so their 45 s cannot run out.
TEST(ModelRegistry, WithTimeout) {
    ManualClock clock;
    const auto seven = [](std::stop_token) { return 7; };
    EXPECT_EQ(ModelRegistry::withTimeout<int>(45s, -1, seven, clock), 7);
    // An operation that throws counts as one that never answered.
    const auto throwing = [](std::stop_token) -> int { throw std::runtime_error("x"); };
    EXPECT_EQ(ModelRegistry::withTimeout<int>(45s, -1, throwing, clock), -1);

    // A limit that is not a number is the shortest one, not a crash.
    StuckProbe stuck;
    // Had the stuck probe's answer been used, the result would be its 1 byte, so -1 proves that
    // the fallback was taken.
    const auto stuckBytes = [probe = stuck.function()](std::stop_token stop) {
        return static_cast<int>(probe(ModelDescriptor{}, stop).onDiskBytes);
    };
    // Converting NaN to an integer tick count is undefined behaviour in C++, so such a limit has
    // to be settled before any conversion.
    const std::chrono::duration<double> notANumber(std::nan(""));
    auto result = std::async(std::launch::async,
                             [&] { return ModelRegistry::withTimeout<int>(notANumber, -1, stuckBytes, clock); });
    ASSERT_TRUE(stuck.started->wait());
    // One microsecond is enough to expire the limit.
    clock.advance(1us);
    EXPECT_EQ(result.get(), -1);

    std::stop_source stopped;
    stopped.request_stop();
    // The operation could answer 7 at once, yet a stop requested before the call takes precedence.
    EXPECT_EQ(ModelRegistry::withTimeout<int>(45s, -1, seven, clock, stopped.get_token()), -1);
}

// A model is ready from half its expected size: with 1'000 bytes expected, 500 are enough and 499
// are not. A record flagged as unfinished is not ready however large it is, and a built-in model
// is ready with 0 bytes even if its key matches a file.
TEST(DiskProbe, StatusFromTheFilesOnDisk) {
    // Keys are matched without regard to case: "HALF" finds "half", and "partial" finds "Partial".
    const ModelDiskSnapshot disk(
        {{"half", {500, false}}, {"short", {499, false}}, {"Partial", {5'000, true}}, {"tiny", {1, false}}}, 10'000);
    const auto model = [](std::optional<std::string> key, std::int64_t expected,
                          BackendCategory category = BackendCategory::coreML) {
        auto d = entry("m", category);
        d.diskKey = std::move(key);
        d.expectedBytes = expected;
        return d;
    };
    // The edge lies at small expected sizes. Half of 1 rounds down to 0, so a model expecting one
    // byte is ready with nothing on disk. With 0 or a negative size expected, at least one byte
    // has to be there: "tiny" passes with 1, "absent" does not.
    const struct {
        const char* name;
        ModelDescriptor descriptor;
        ModelStatus status;
        std::int64_t bytes;
    } cases[] = {
        {"built in", model(std::nullopt, 0, BackendCategory::system), ModelStatus::ready(), 0},
        {"built in with a key", model("half", 10'000, BackendCategory::system), ModelStatus::ready(), 0},
        {"no key", model(std::nullopt, 1'000), ModelStatus::notDownloaded(), 0},
        {"empty key", model("", 0), ModelStatus::notDownloaded(), 0},
        {"exactly half", model("HALF", 1'000), ModelStatus::ready(), 500},
        {"one byte short", model("short", 1'000), ModelStatus::notDownloaded(), 499},
        {"unfinished download", model("partial", 1), ModelStatus::notDownloaded(), 5'000},
        {"no size expected, some bytes", model("tiny", 0), ModelStatus::ready(), 1},
        {"no size expected, nothing there", model("absent", -3), ModelStatus::notDownloaded(), 0},
        {"one byte expected needs nothing", model("absent", 1), ModelStatus::ready(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probed = DiskProbe::probe(c.descriptor, disk);
        EXPECT_EQ(probed.status, c.status);
        EXPECT_EQ(probed.onDiskBytes, c.bytes);
        // The snapshot's own probe must agree with the static one, in descriptor, status and size
        // alike.
        EXPECT_EQ(disk.probe(c.descriptor), probed);
    }
    EXPECT_TRUE(DiskProbe::isDownloaded("half", 1'000, disk));
    // With no size expected, 5'000 bytes would be plenty; only the unfinished flag makes this
    // false.
    EXPECT_FALSE(DiskProbe::isDownloaded("partial", 0, disk));
    EXPECT_EQ(disk.record("PARTIAL"), (ModelDiskSnapshot::Record{5'000, true}));
    // An unknown key gives a default record, not an error.
    EXPECT_EQ(disk.record("missing"), ModelDiskSnapshot::Record{});
}

// Sends requests through the curl transport to a live local server. Handlers run on the server's
// threads, so the notes they take are guarded by the mutex, and a test must hold it to read them.
class ReachabilityProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/v1", [&](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            methods.push_back(request.method);
            // Once true it stays true, so a single request with the header is enough to fail the
            // later check.
            sawAuthorization = sawAuthorization || request.has_header("Authorization");
            response.status = 200;
        });
        server.routes().Get("/broken",
                            [](const httplib::Request&, httplib::Response& response) { response.status = 503; });
        server.start();
    }

    LocalHTTPServer server;
    std::mutex mutex;
    std::vector<std::string> methods;
    bool sawAuthorization = false;
    ReachabilityProbe probe{std::make_shared<TransportHTTPReachability>(std::make_shared<CurlHTTPTransport>())};
};

// Getting an answer is what counts: the 404 for an unrouted path means ready, whereas a 503 and a
// refused connection both mean unreachable. A missing endpoint has its own message.
TEST_F(ReachabilityProbeTest, StatusOfALocalEndpoint) {
    std::string closedPort;
    {
        // The server is destroyed at the end of this scope, which leaves an address that was valid
        // a moment ago and now has no listener.
        LocalHTTPServer gone;
        gone.start();
        closedPort = gone.url("/v1");
    }
    const struct {
        const char* name;
        std::optional<std::string> endpoint;
        ModelStatus status;
    } cases[] = {
        {"answers", server.url("/v1"), ModelStatus::ready()},
        {"answers under another host name", server.url("/v1", "localhost"), ModelStatus::ready()},
        {"not found is still an answer", server.url("/missing"), ModelStatus::ready()},
        {"server error", server.url("/broken"), ModelStatus::failed("unreachable")},
        {"nobody listens", closedPort, ModelStatus::failed("unreachable")},
        {"no endpoint", std::nullopt, ModelStatus::failed("needs an endpoint")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = entry("vlm.api", BackendCategory::localAPI, ModelModality::vision, c.endpoint);
        const auto info = probe.probe(d);
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.onDiskBytes, 0);
        EXPECT_EQ(info.descriptor, d);
    }
    std::lock_guard lock(mutex);
    // Only "/v1" takes notes, and two cases reach it: the default host and "localhost". Each must
    // arrive as one plain GET without credentials.
    EXPECT_EQ(methods, (std::vector<std::string>{"GET", "GET"}));
    EXPECT_FALSE(sawAuthorization);
}

// One hung endpoint costs its own time limit and no more; the walk goes on, and the other two
// models get their own results.
TEST_F(ReachabilityProbeTest, RegistryBoundsAHungEndpoint) {
    auto entered = std::make_shared<Gate>();
    auto release = std::make_shared<Gate>();
    server.routes().Get("/hung", [entered, release](const httplib::Request&, httplib::Response& response) {
        entered->open();
        // Holds the response back until the end of the test, so the request cannot finish before
        // the clock is moved.
        release->wait();
        response.status = 200;
    });
    // Opens the gate on leaving the test, also when an ASSERT returns early. As a local it is
    // destroyed before the fixture's server, so no handler is still blocked when the server shuts
    // down.
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() { gate->open(); }
    } releaseAtEnd{release};

    auto clock = std::make_shared<ManualClock>();
    ModelRegistry registry(2s, clock);
    registry.setProbe(probe, BackendCategory::localAPI);
    registry.setProbe(probe, BackendCategory::remoteAPI);
    registry.registerModels(
        {entry("planner.api", BackendCategory::localAPI, ModelModality::planner, server.url("/hung")),
         entry("vlm.api", BackendCategory::remoteAPI, ModelModality::vision, server.url("/v1")),
         entry("stt.api", BackendCategory::remoteAPI, ModelModality::speechToText)});

    auto result = std::async(std::launch::async, [&] { return registry.probeAll(); });
    ASSERT_TRUE(entered->wait());
    // Uses up the first probe's whole limit. The clock is not moved again, so the two remaining
    // probes cannot time out.
    clock->advance(2s);
    const auto infos = result.get();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].status, ModelStatus::failed("probe timeout"));
    EXPECT_EQ(infos[1].status, ModelStatus::ready());
    EXPECT_EQ(infos[2].status, ModelStatus::failed("needs an endpoint"));
}

}  // namespace
using namespace models_ModelRegistryTests;
}  // namespace quorlane
