#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "appmodel/ModelInventoryService.hpp"
#include "appmodel/RegistryAssembly.hpp"
#include "models/HTTPReachability.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelDiskSnapshot.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelFileDigests.hpp"
#include "models/ModelFileRecheck.hpp"
#include "models/ModelStorage.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"
#include "support/ManualClock.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace appmodel_ModelInventoryServiceTests {

using namespace std::chrono_literals;
using test::Gate;
using Reason = ModelInventoryService::InvalidationReason;

ModelInfo info(std::string id, ModelModality modality, ModelStatus status) {
    ModelDescriptor descriptor;
    descriptor.id = std::move(id);
    descriptor.modality = modality;
    return ModelInfo{descriptor, std::move(status), 0};
}

// A loader that counts its loads and, when asked, holds each until released.
struct ScriptedLoader {
    std::atomic<int> loads{0};
    std::atomic<bool> hold{false};
    Gate started;
    Gate release;

    ModelInventoryService::Loader loader() {
        return [this](const Configuration&, const std::set<FeatureID>&) {
            ++loads;
            started.open();
            if (hold) release.wait();
            return ModelInventoryService::Inventory{{info("stt.whisper", ModelModality::speechToText, ModelStatus::ready())}, {}};
        };
    }
};

class ModelInventoryServiceTest : public ::testing::Test {
protected:
    void TearDown() override { script.release.open(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScriptedLoader script;
    ModelInventoryService service{script.loader(), clock};
    Configuration configuration = Configuration::defaultValue();
    std::set<FeatureID> features{FeatureID::speechToText};
};

TEST_F(ModelInventoryServiceTest, ConcurrentCallersShareOneLoadAndTheCacheLastsThirtySeconds) {
    script.hold = true;
    auto first = std::async(std::launch::async, [&] { return service.snapshot(configuration, features); });
    ASSERT_TRUE(script.started.wait());
    auto second = std::async(std::launch::async, [&] { return service.snapshot(configuration, features); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    script.release.open();
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(script.loads, 1);
    EXPECT_EQ(a->version, 1u);
    EXPECT_EQ(b->version, 1u);
    EXPECT_EQ(a->registeredFeatures, features);

    clock->advance(29900ms);
    EXPECT_EQ(service.snapshot(configuration, features)->version, 1u);
    clock->advance(100ms);
    EXPECT_EQ(service.snapshot(configuration, features)->version, 2u);

    // Another configuration or feature set never gets the cached snapshot.
    auto other = configuration;
    other.moveEnabled = !other.moveEnabled;
    EXPECT_EQ(service.snapshot(other, features)->configuration, other);
    EXPECT_EQ(service.snapshot(configuration, {})->registeredFeatures, std::set<FeatureID>{});
    EXPECT_EQ(script.loads, 4);
}

TEST_F(ModelInventoryServiceTest, AnInvalidationDuringALoadMakesItsCallersLoadAgain) {
    test::LogCapture logs;
    script.hold = true;
    auto waiting = std::async(std::launch::async, [&] { return service.snapshot(configuration, features); });
    ASSERT_TRUE(script.started.wait());
    service.invalidate(Reason::modelStorageChanged);
    script.hold = false;
    script.release.open();
    const auto answer = waiting.get();
    EXPECT_EQ(answer->version, 2u);  // the overtaken load's answer was thrown away
    EXPECT_EQ(script.loads, 2);
    EXPECT_EQ(service.snapshot(configuration, features)->version, 2u);  // and the fresh one is cached

    service.invalidate(Reason::userRefresh);
    EXPECT_EQ(service.snapshot(configuration, features)->version, 3u);
    service.invalidate(Reason::explicitRequest);
    EXPECT_EQ(logs.messages("app"), (std::vector<std::string>{"model inventory invalidated reason=modelStorageChanged",
                                                              "model inventory invalidated reason=userRefresh",
                                                              "model inventory invalidated reason=explicit"}));
}

TEST(ModelInventorySpeechReadiness, OnlyOnDeviceSpeechRowsAreRefinedAndASlowEngineStaysUnknown) {
    auto clock = std::make_shared<ManualClock>();
    std::vector<ModelInfo> infos{info("stt.whisper", ModelModality::speechToText, ModelStatus::notDownloaded()),
                                 info("stt.parakeet", ModelModality::speechToText, ModelStatus::notDownloaded()),
                                 info("stt.api", ModelModality::speechToText, ModelStatus::failed("unreachable")),
                                 info("vlm.api", ModelModality::vision, ModelStatus::ready())};
    Gate slowStarted;
    const ModelInventoryService::SpeechReadiness readiness = [&](SpeechToTextBackend backend, const Configuration&,
                                                                 std::stop_token stop) {
        if (backend == SpeechToTextBackend::whisper) return ModelStatus::failed("unsupported locale");
        slowStarted.open();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        return ModelStatus::ready();
    };
    // An engine that answers in time gives its status.
    auto rows = ModelInventoryService::refineSpeechReadiness({infos[0]}, Configuration::defaultValue(), readiness, *clock);
    EXPECT_EQ(rows[0].status, ModelStatus::failed("unsupported locale"));

    auto refined = std::async(std::launch::async, [&] {
        return ModelInventoryService::refineSpeechReadiness({infos[1], infos[2], infos[3]}, Configuration::defaultValue(),
                                                            readiness, *clock);
    });
    ASSERT_TRUE(slowStarted.wait());
    clock->advance(5s);
    rows = refined.get();
    rows.insert(rows.begin(), infos[0]);
    EXPECT_EQ(rows[1].status, ModelStatus::unknown());
    EXPECT_EQ(rows[2].status, ModelStatus::failed("unreachable"));
    EXPECT_EQ(rows[3].status, ModelStatus::ready());
}

// A model not downloaded counts on disk only what our download left (a partial kept for
// resuming), never a file of the person's beside it.
TEST(ModelInventorySpeechReadiness, ANotDownloadedRowCountsOnlyWhatOurDownloadLeft) {
    test::TempDir data;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
    const std::string folder = "quorlane/models/speech-runtime/models/parakeet-tdt-0.6b-v3/";
    data.write(folder + "mine.gguf", std::string(3000, 'm'));
    auto clock = std::make_shared<ManualClock>();
    auto row = info("stt.parakeet", ModelModality::speechToText, ModelStatus::unknown());
    row.descriptor.diskKey = "parakeet";
    row.onDiskBytes = 3000;  // what the folder holds
    const ModelInventoryService::SpeechReadiness readiness = [](SpeechToTextBackend, const Configuration&, std::stop_token) {
        return ModelStatus::notDownloaded();
    };
    auto rows = ModelInventoryService::refineSpeechReadiness({row}, Configuration::defaultValue(), readiness, *clock);
    EXPECT_EQ(rows[0].onDiskBytes, 0);

    data.write(folder + ".parakeet-tdt-0.6b-v3.q8_0.gguf.incomplete", std::string(1200, 'p'));
    rows = ModelInventoryService::refineSpeechReadiness({row}, Configuration::defaultValue(), readiness, *clock);
    EXPECT_EQ(rows[0].onDiskBytes, 1200);
}

// A model whose file changed since its bytes were proved (here with its size and time kept) is
// "checking" while the launch's recheck proves it, never "ready"; then the verdict. The readiness
// answers as an engine's does: whole by its size unless a digest found it damaged.
TEST(ModelInventorySpeechReadiness, AFileUnderRecheckReadsCheckingUntilItsVerdict) {
    test::TempDir data;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
    const auto root = ModelStorage::directory();
    const std::string bytes(64 * 1024, 'm');
    Sha256 hash;
    hash.update(bytes);
    const auto sha256 = hash.finishHex();
    std::vector<ModelInfo> rows;
    std::map<std::string, std::filesystem::path> files;
    for (const std::string key : {"whisper", "parakeet"}) {
        const auto file = ModelDownloadLocations::catalogueFiles(key, root).front();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        ASSERT_TRUE(HubFileRecord::write(file, HubFileRecord::stamped(file, {static_cast<std::int64_t>(bytes.size()), sha256})));
        files[key] = file;
        rows.push_back(info("stt." + key, ModelModality::speechToText, ModelStatus::unknown()));
        rows.back().descriptor.diskKey = key;
    }
    // Whisper's file only touched; Parakeet's overwritten in part with its size and time kept.
    std::filesystem::last_write_time(files["whisper"], std::filesystem::last_write_time(files["whisper"]) + 3s);
    const auto& damaged = files["parakeet"];
    const auto time = std::filesystem::last_write_time(damaged);
    {
        std::fstream out(damaged, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(1000);
        out << std::string(4096, '\0');
    }
    do std::filesystem::last_write_time(damaged, time);
    while (ModelFileIdentity::at(damaged) == HubFileRecord::read(damaged)->checked->identity);

    const ModelInventoryService::SpeechReadiness readiness = [&](SpeechToTextBackend backend, const Configuration&,
                                                                 std::stop_token) {
        const auto& file = files[std::string(*sttDiskKey(backend))];
        return ModelFileDigests::shared().finding(file, sha256) == ModelFileDigests::Finding::differs
                   ? ModelStatus::failed("damaged")
                   : ModelStatus::ready();
    };
    auto clock = std::make_shared<ManualClock>();
    const auto statuses = [&] {
        std::vector<ModelStatus> out;
        for (const auto& row : ModelInventoryService::refineSpeechReadiness(rows, Configuration::defaultValue(), readiness, *clock))
            out.push_back(row.status);
        return out;
    };

    // The recheck is held after each file's proof until the test has looked.
    Gate settled;
    Gate goOn;
    std::atomic<int> settledCount{0};
    std::promise<void> done;
    {
        ModelFileRecheck recheck(root, [&] { done.set_value(); }, [&] {
            if (++settledCount == 1) {
                settled.open();
                EXPECT_TRUE(goOn.wait());
            }
        });
        // From construction on, whether or not its thread has listed the files yet: Parakeet's
        // proof cannot have come (the thread waits after Whisper's), Whisper's may have.
        const auto first = statuses();
        ASSERT_EQ(first.size(), 2u);
        EXPECT_TRUE(first[0] == ModelStatus::checking() || first[0] == ModelStatus::ready());
        EXPECT_EQ(first[1], ModelStatus::checking());
        EXPECT_TRUE(settled.wait());
        // Whisper is proved first; Parakeet's proof is still to come.
        EXPECT_EQ(statuses(), (std::vector{ModelStatus::ready(), ModelStatus::checking()}));
        goOn.open();
        done.get_future().wait();
    }
    EXPECT_EQ(statuses(), (std::vector{ModelStatus::ready(), ModelStatus::failed("damaged")}));
}

struct AnsweringEndpoint final : HTTPReachability {
    bool reachable(const ParsedURL&, std::stop_token) override { return true; }
};

// A models folder that stops answering: a load waits for its walk no longer than the limit, the
// rows of models that lie there read unknown (never "not downloaded") and their engines are not
// asked; refreshes meanwhile start no walk of their own; once the walk left behind comes back,
// the rows read the folder again.
TEST(ModelInventoryService, AStalledModelsFolderLeavesOneWalkBehindAndItsRowsUnknown) {
    struct Folder {
        std::atomic<int> walks{0};
        std::atomic<bool> stalls{true};
        Gate answers;
        Gate walkEnded;
    };
    auto folder = std::make_shared<Folder>();
    ModelInventoryService::DiskLook look;
    look.limit = 100ms;
    look.capture = [folder](std::span<const std::string>, std::stop_token) {
        ++folder->walks;
        if (folder->stalls) {
            folder->answers.wait();
            folder->walkEnded.open();
        }
        return ModelDiskSnapshot({{"whisper", {5'000'000'000, false}}}, 5'000'000'000);
    };
    auto asked = std::make_shared<std::atomic<int>>(0);
    const ModelInventoryService::SpeechReadiness readiness = [asked](SpeechToTextBackend, const Configuration&,
                                                                     std::stop_token) {
        ++*asked;
        return ModelStatus::ready();
    };
    auto clock = std::make_shared<ManualClock>();
    ModelInventoryService service(
        ModelInventoryService::registryLoader(std::make_shared<AnsweringEndpoint>(), readiness, Scheduler::system(), look),
        clock);
    const auto whisper = [&] {
        const auto snapshot = service.snapshot(Configuration::defaultValue(), {FeatureID::speechToText});
        service.invalidate(Reason::userRefresh);
        for (const auto& row : snapshot->infos)
            if (row.descriptor.id == "stt.whisper") return row.status;
        ADD_FAILURE() << "no whisper row";
        return ModelStatus::failed("no row");
    };

    EXPECT_EQ(whisper(), ModelStatus::unknown());
    EXPECT_EQ(whisper(), ModelStatus::unknown()) << "a refresh while the walk is left behind";
    EXPECT_EQ(folder->walks, 1) << "one walk in the stalled folder";
    EXPECT_EQ(*asked, 0) << "no engine asked about a folder that does not answer";

    folder->stalls = false;
    folder->answers.open();
    ASSERT_TRUE(folder->walkEnded.wait());
    // The walk that came back may still be handing in its answer.
    ModelStatus status;
    for (int load = 0; load < 1000 && (status = whisper()) != ModelStatus::ready(); ++load)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(status, ModelStatus::ready());
    EXPECT_GT(*asked, 0);
}

// One probing pass against a real models folder and a real endpoint on 127.0.0.1.
TEST(RegistryAssembly, DiskRowsReadTheScanAndEndpointRowsTheirServer) {
    test::LocalHTTPServer server;
    server.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server.start();
    test::TempDir models;
    models.write("whisper-large/model.bin", std::string(200'000'000 / 1000, 'w'));
    auto configuration = Configuration::defaultValue();
    configuration.speechToText.api = APIEndpointConfig{server.url("/v1"), "", "whisper-1"};

    ModelRegistry registry(RegistryAssembly::probeTimeout);
    auto reachability = std::make_shared<TransportHTTPReachability>(std::make_shared<CurlHTTPTransport>());
    const auto disk =
        RegistryAssembly::configure(registry, configuration, std::set{FeatureID::speechToText}, reachability, models.path());
    EXPECT_EQ(disk.sizeBytes("whisper"), 200'000);
    std::map<std::string, ModelInfo> byID;
    for (const auto& row : registry.probeAll()) byID.emplace(row.descriptor.id, row);
    ASSERT_TRUE(byID.contains("stt.whisper") && byID.contains("stt.api"));
    EXPECT_EQ(byID.at("stt.whisper").onDiskBytes, 200'000);
    EXPECT_EQ(byID.at("stt.api").status, ModelStatus::ready());  // a 404 still answers
    for (const auto& [id, row] : byID)  // the dictation feature's speech and rewrite models only
        EXPECT_TRUE(row.descriptor.modality == ModelModality::speechToText ||
                    row.descriptor.modality == ModelModality::transcriptProcessing)
            << id;

    // An empty feature set registers nothing.
    RegistryAssembly::configure(registry, configuration, std::set<FeatureID>{}, reachability, models.path());
    EXPECT_TRUE(registry.probeAll().empty());
}

}  // namespace
using namespace appmodel_ModelInventoryServiceTests;
}  // namespace quorlane
