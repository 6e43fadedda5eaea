#include <gtest/gtest.h>

#include <atomic>

#include "base/Json.hpp"
#include "models/GroundingModelCatalog.hpp"
#include "models/GroundingModelDownloader.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_GroundingModelDownloaderTests {

namespace fs = std::filesystem;
namespace Catalog = GroundingModelCatalog;
using Phase = ModelDownloadProgress::Phase;

TEST(GroundingModelCatalogIds, ModelIdsAndPaths) {
    EXPECT_EQ(Catalog::id("grounding.locateanything:mlx-community/LocateAnything-3B-8bit"),
              "mlx-community/LocateAnything-3B-8bit");
    EXPECT_EQ(Catalog::id("grounding.plannerVLM"), std::nullopt);
    EXPECT_EQ(Catalog::modelID(Catalog::locateAnythingCppQ4),
              "grounding.locateanything:kezo/locate-anything.cpp-gguf:locate-anything-q4_k.gguf");
    EXPECT_EQ(Catalog::id(Catalog::modelID(Catalog::locateAnythingCppQ8)), Catalog::locateAnythingCppQ8);

    EXPECT_EQ(Catalog::localModelURL(Catalog::locateAnythingCppQ8, "/m"),
              fs::path("/m/locate-anything-q8_0/locate-anything-q8_0.gguf"));
    EXPECT_EQ(Catalog::localModelURL(Catalog::locateAnything8Bit, "/m"), std::nullopt);
    EXPECT_EQ(Catalog::localModelURL("unknown", "/m"), std::nullopt);
    EXPECT_EQ(Catalog::approxBytes(Catalog::locateAnythingCppQ4, 7), 4'700'000'000);
    EXPECT_EQ(Catalog::approxBytes("unknown", 7), 7);

    const auto* q8 = Catalog::spec(Catalog::locateAnythingCppQ8);
    ASSERT_NE(q8, nullptr);
    EXPECT_EQ(q8->downloadURL, HuggingFaceHub::baseURL() + "/kezo/locate-anything.cpp-gguf/resolve/main/locate-anything-q8_0.gguf");
    EXPECT_EQ(Catalog::spec(Catalog::locateAnything4Bit)->downloadURL, std::nullopt);

    // Catalogue values become path pieces only as plain names.
    GroundingModelSpec escaping = *q8;
    escaping.fileName = "../outside.gguf";
    EXPECT_EQ(GroundingModelDownloader::localModelURL(escaping, "/m"), std::nullopt);
    escaping.fileName = "x.gguf";
    escaping.diskKey = "..";
    EXPECT_EQ(GroundingModelDownloader::localModelURL(escaping, "/m"), std::nullopt);
}

TEST(GroundingModelSpecJson, RoundTripsAndLeavesOutAbsentKeys) {
    for (const auto& row : Catalog::known()) {
        const auto decoded = GroundingModelSpec::fromJson(row.toJson());
        ASSERT_TRUE(decoded) << row.id;
        EXPECT_EQ(*decoded, row);
        EXPECT_EQ(std::hash<GroundingModelSpec>{}(*decoded), std::hash<GroundingModelSpec>{}(row));
    }
    const auto mlx = Catalog::spec(Catalog::locateAnything8Bit)->toJson();
    EXPECT_FALSE(mlx.contains("fileName") || mlx.contains("diskKey") || mlx.contains("downloadURL"));
    EXPECT_EQ(mlx["runtime"], "mlx");

    auto missing = mlx;
    missing.erase("displayName");
    EXPECT_FALSE(GroundingModelSpec::fromJson(missing));
    auto badRuntime = mlx;
    badRuntime["runtime"] = "cloud";
    EXPECT_FALSE(GroundingModelSpec::fromJson(badRuntime));
}

TEST(HuggingFaceHubAddress, DefaultAndOverride) {
    const auto with = [](std::optional<std::string> value) {
        return HuggingFaceHub::baseURL([value](const char*) { return value; });
    };
    EXPECT_EQ(with(std::nullopt), "https://huggingface.co");
    EXPECT_EQ(with(""), "https://huggingface.co");
    EXPECT_EQ(with("http://127.0.0.1:8080/"), "http://127.0.0.1:8080");
    EXPECT_EQ(with("https://mirror.example/hf"), "https://mirror.example/hf");
    for (const char* refused : {"ftp://mirror.example", "mirror.example", "https://user:secret@mirror.example",
                                "https://mirror.example/?token=1"})
        EXPECT_EQ(with(refused), "https://huggingface.co") << refused;
    EXPECT_EQ(HuggingFaceHub::fileURL("https://h", "org/répo", "a b.gguf"), "https://h/org/r%C3%A9po/resolve/main/a%20b.gguf");
}

class GroundingModelDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test Hub lives under its own path; the file's ETag names its SHA-256, as the Hub's does.
        server.routes().Get(R"(/(file|tampered)/(\d+)/kezo/locate-anything\.cpp-gguf/resolve/main/locate-anything-q8_0\.gguf)",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                ++requests;
                                const std::string body(std::stoul(request.matches[2]), 'g');
                                Sha256 digest;
                                digest.update(request.matches[1] == "tampered" ? "other" : body);
                                response.set_header("ETag", "\"" + digest.finishHex() + "\"");
                                response.set_content(body, "application/octet-stream");
                            });
        server.routes().Get("/unavailable/.*", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
            response.set_content("busy", "text/plain");
        });
        // A body that never ends (a guard stops it after 200 MB should a test break).
        server.routes().Get("/endless/.*", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [sent = std::make_shared<std::size_t>(0)](std::size_t, httplib::DataSink& sink) {
                    static const std::string piece(64 * 1024, 'e');
                    if (*sent > 200u * 1024 * 1024 || !sink.write(piece.data(), piece.size())) return false;
                    *sent += piece.size();
                    return true;
                });
        });
        server.start();
    }

    GroundingModelSpec row(const std::string& path, std::int64_t approxBytes = 1000) const {
        GroundingModelSpec spec = *Catalog::spec(Catalog::locateAnythingCppQ8);
        spec.approxBytes = approxBytes;
        spec.downloadURL = server.url(path) + "/kezo/locate-anything.cpp-gguf/resolve/main/locate-anything-q8_0.gguf";
        return spec;
    }

    bool prepare(const GroundingModelSpec& spec, std::stop_token stop = {}) {
        return GroundingModelDownloader::prepare(spec, models.path(), transport,
                                                 {[this](const ModelDownloadProgress& p) { reports.push_back(p); }}, stop);
    }

    std::vector<Phase> phases() const {
        std::vector<Phase> out;
        for (const auto& report : reports)
            if (out.empty() || out.back() != report.phase) out.push_back(report.phase);
        return out;
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(models.path())) {
            const auto name = entry.path().filename().string();
            if (name.ends_with(".incomplete") || name.ends_with(".partial")) names.push_back(name);
        }
        return names;
    }

    std::atomic<int> requests{0};
    std::vector<ModelDownloadProgress> reports;
    test::TempDir models;
    CurlHTTPTransport transport;
    test::LocalHTTPServer server;
    const fs::path target = models.path() / "locate-anything-q8_0" / "locate-anything-q8_0.gguf";
};

TEST_F(GroundingModelDownloaderTest, DownloadsOnceThenFindsTheModelOnDisk) {
    const auto spec = row("/file/1000");
    EXPECT_FALSE(GroundingModelDownloader::isDownloaded(spec, models.path()));
    ASSERT_TRUE(prepare(spec));
    EXPECT_EQ(fs::file_size(target), 1000u);
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::resolving, Phase::downloading, Phase::verifying}));
    EXPECT_EQ(reports.front(), ModelDownloadProgress(Phase::resolving, {}, {}, {}, {}, {}, {}));
    EXPECT_EQ(reports.back(), ModelDownloadProgress(Phase::verifying, 1.0, {}, {}, {}, {}, {}));
    EXPECT_EQ(reports[reports.size() - 2].totalBytes, 1000);
    EXPECT_TRUE(leftovers().empty());

    reports.clear();
    EXPECT_TRUE(prepare(spec));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(requests, 1);
}

TEST_F(GroundingModelDownloaderTest, AFileBelowHalfTheExpectedSizeDoesNotCount) {
    EXPECT_FALSE(prepare(row("/file/400", 1000)));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(leftovers().empty());
    // An unfinished download beside a large enough file still makes it absent.
    EXPECT_TRUE(GroundingModelDownloader::isDownloaded(row("/file/400", 800), models.path()));
    models.write("locate-anything-q8_0/.x.incomplete", "");
    EXPECT_FALSE(GroundingModelDownloader::isDownloaded(row("/file/400", 800), models.path()));
}

TEST_F(GroundingModelDownloaderTest, FailuresAnswerFalseAndLeaveNoPartialFile) {
    models.write("locate-anything-q8_0/locate-anything-q8_0.gguf.partial", "left from an earlier run");
    EXPECT_FALSE(prepare(row("/unavailable")));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(target));
    // A file that is not the one the Hub vouches for is not kept.
    EXPECT_FALSE(prepare(row("/tampered/1000")));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(target));
    requests = 0;

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(prepare(row("/file/1000"), stopped.get_token()));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(requests, 0);
}

TEST_F(GroundingModelDownloaderTest, RowsWithoutDownloadDataAnswerFalseAtOnce) {
    for (const auto id : {Catalog::locateAnything8Bit, Catalog::locateAnything4Bit, std::string_view("unknown")})
        EXPECT_FALSE(GroundingModelDownloader::prepare(id, models.path(), transport,
                                                       {[this](const ModelDownloadProgress& p) { reports.push_back(p); }}));
    auto noURL = row("/file/10");
    noURL.downloadURL.reset();
    EXPECT_FALSE(prepare(noURL));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(requests, 0);
}


TEST_F(GroundingModelDownloaderTest, CrashLeftoversAreSweptAndAPartialIsNeverTheModel) {
    const auto spec = row("/file/1000");
    // A download killed mid-transfer leaves its locked temporary file behind, unlocked.
    models.write("locate-anything-q8_0/.locate-anything-q8_0.gguf.partial.0A1B2C3D-DEAD-4000-8000-000000000000.incomplete",
                 std::string(700, 'k'));
    ASSERT_TRUE(prepare(spec));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(requests, 1);

    // Killed after the transfer but before the final move: a ".partial" large enough to pass
    // the size rule is still not the model.
    fs::remove(target);
    models.write("locate-anything-q8_0/locate-anything-q8_0.gguf.partial", std::string(900, 'p'));
    EXPECT_FALSE(GroundingModelDownloader::isDownloaded(spec, models.path()));
    ASSERT_TRUE(prepare(spec));
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(fs::file_size(target), 1000u);
    EXPECT_TRUE(leftovers().empty());

    // A model already there with a crash leftover beside it is found without a new transfer.
    models.write("locate-anything-q8_0/.locate-anything-q8_0.gguf.partial.0A1B2C3D-DEAD-4000-8000-000000000001.incomplete", "");
    reports.clear();
    EXPECT_TRUE(prepare(spec));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(GroundingModelDownloaderTest, AnEndlessBodyIsCutAtTheBoundDerivedFromTheApproximateSize) {
    EXPECT_FALSE(prepare(row("/endless", 1000)));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(leftovers().empty());
    std::int64_t largest = 0;
    for (const auto& report : reports) largest = std::max(largest, report.completedBytes.value_or(0));
    EXPECT_LE(largest, LiveModelFileDownloader::sizeLimit(1000, false));
}

TEST(GroundingModelCatalogHub, TheHubAddressIsReadAtEveryLookUp) {
    const auto urlWith = [](const char* endpoint) {
        test::ScopedEnv hub(HuggingFaceHub::endpointVariable, endpoint);
        return Catalog::spec(Catalog::locateAnythingCppQ8)->downloadURL.value_or("");
    };
    const std::string path = "/kezo/locate-anything.cpp-gguf/resolve/main/locate-anything-q8_0.gguf";
    const auto* earlier = Catalog::spec(Catalog::locateAnythingCppQ8);
    const std::string earlierURL = earlier->downloadURL.value_or("");
    EXPECT_EQ(urlWith("http://127.0.0.1:8081"), "http://127.0.0.1:8081" + path);
    EXPECT_EQ(urlWith("http://127.0.0.1:8082/"), "http://127.0.0.1:8082" + path);
    EXPECT_EQ(urlWith(nullptr), "https://huggingface.co" + path);
    EXPECT_EQ(earlier->downloadURL, earlierURL);  // rows handed out before stay as they were
}

}  // namespace
using namespace models_GroundingModelDownloaderTests;
}  // namespace quorlane
