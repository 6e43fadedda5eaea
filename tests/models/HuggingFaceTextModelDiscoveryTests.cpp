/*
 * Tests the search for text models on the Hub from both ends. The first group feeds single JSON
 * records to the evaluation and checks the verdict, sizes, parameter count and quantization it
 * derives, and the search address is compared as text. The second group runs whole searches over
 * HTTP against a local server: one list request, then look-ups of repository details for
 * compatible candidates whose size is still unknown. The fixture's handlers run apart from the
 * test's own thread, so they record requests under a mutex, and a test sets the canned replies
 * before it starts a search.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/Json.hpp"
#include "models/HuggingFaceTextModelDiscovery.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace models_HuggingFaceTextModelDiscoveryTests {

using namespace std::chrono_literals;
using nlohmann::json;
using Discovery = HuggingFaceTextModelDiscovery;
using Error = HuggingFaceTextModelDiscoveryError;

// A repository the on-device runtime can run; cases change one thing at a time.
json runnable(const std::string& id = "mlx-community/Qwen3-1.7B-4bit") {
    // The cases edit siblings by position, so their order matters: 0 is config.json, 1 the weights
    // and 2 the tokenizer.
    return json{
        {"id", id},
        {"pipeline_tag", "text-generation"},
        {"tags", json::array({"mlx", "safetensors"})},
        {"config", json{{"model_type", "qwen3"}}},
        {"siblings", json::array({json{{"rfilename", "config.json"}}, json{{"rfilename", "model.safetensors"}},
                                  json{{"rfilename", "tokenizer.json"}}})},
    };
}

HuggingFaceTextModelCandidate evaluate(const json& value) {
    auto record = HuggingFaceModelMetadata::fromJson(value);
    EXPECT_TRUE(record) << value.dump();
    // This helper returns a value, so it cannot use a fatal assertion. If decoding fails, the
    // expectation above is recorded and an empty record is evaluated instead of reading a missing
    // one.
    return Discovery::evaluate(record.value_or(HuggingFaceModelMetadata{}));
}

TEST(HuggingFaceTextModelCompatibility, TheFirstBrokenRuleGivesTheReason) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::optional<std::string> reason;
    };
    // Cases that break several rules pin the order of the checks: a repository that is private,
    // disabled and gated at once must report the private reason. The other cases change one thing,
    // and those with no reason show what is tolerated, such as mixed case, weights in a folder or
    // a task given just as a tag.
    const std::vector<Case> cases{
        {"runnable", [](json&) {}, std::nullopt},
        {"no slash", [](json& j) { j["id"] = "model"; }, "Not a valid owner/repository id."},
        {"private, disabled and gated at once",
         [](json& j) { j["private"] = true; j["disabled"] = true; j["gated"] = "manual"; },
         "Private repositories cannot be downloaded without account credentials."},
        {"disabled", [](json& j) { j["disabled"] = true; }, "This repository is disabled."},
        {"gated", [](json& j) { j["gated"] = "auto"; }, "Gated repositories are not supported by the unauthenticated downloader."},
        {"mixed-case task", [](json& j) { j["pipeline_tag"] = "Text-Generation"; }, std::nullopt},
        {"task only as a tag", [](json& j) { j.erase("pipeline_tag"); j["tags"].push_back("Text-Generation"); }, std::nullopt},
        {"no task", [](json& j) { j.erase("pipeline_tag"); },
         "The repository does not explicitly declare the text-generation task."},
        {"embedding in the id",
         [](json& j) { j["id"] = "mlx-community/bge-embedding-4bit"; },
         "This repository is published for embeddings or reranking, not transcript generation."},
        {"embedding tag", [](json& j) { j["tags"].push_back("sentence-transformers"); },
         "This repository is published for embeddings or reranking, not transcript generation."},
        {"MLX only as a capitalised tag", [](json& j) { j["id"] = "org/Qwen3-4B"; j["tags"] = json::array({"MLX"}); }, std::nullopt},
        {"MLX only as a library tag", [](json& j) { j["id"] = "org/Qwen3-4B"; j["tags"] = json::array({"library:mlx-lm"}); },
         std::nullopt},
        {"no MLX sign", [](json& j) { j["id"] = "org/Qwen3-4B"; j["tags"] = json::array(); },
         "No MLX conversion is declared in the repository id or tags."},
        {"no model type", [](json& j) { j.erase("config"); }, "config.json does not expose a model_type."},
        {"unsupported type", [](json& j) { j["config"]["model_type"] = "BERT"; },
         "model_type \u201Cbert\u201D is not supported by this Quorlane build."},
        {"config.json only in a folder",
         [](json& j) { j["siblings"][0]["rfilename"] = "sub/config.json"; },
         "The repository manifest does not contain config.json."},
        {"weights only in a folder", [](json& j) { j["siblings"][1]["rfilename"] = "weights/model-00001.safetensors"; }, std::nullopt},
        {"no weights", [](json& j) { j["siblings"][1]["rfilename"] = "model.gguf"; },
         "The repository manifest does not contain safetensors weights."},
        {"capitalised tokenizer", [](json& j) { j["siblings"][2]["rfilename"] = "Tokenizer.JSON"; }, std::nullopt},
        {"only a vocabulary", [](json& j) { j["siblings"][2]["rfilename"] = "vocab.json"; },
         "The repository manifest does not contain tokenizer files."},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that one change does not carry over into the next.
        json value = runnable();
        c.change(value);
        const auto candidate = evaluate(value);
        EXPECT_EQ(candidate.incompatibilityReason, c.reason) << c.name;
        // The three results must agree: a candidate without a reason is compatible and yields a
        // catalog entry, and one with a reason does neither.
        EXPECT_EQ(candidate.isCompatible(), !c.reason) << c.name;
        EXPECT_EQ(candidate.catalogSpec().has_value(), !c.reason) << c.name;
    }
}

TEST(HuggingFaceTextModelCompatibility, CandidateFacts) {
    auto value = runnable("  Org/Model \n");
    // The surrounding whitespace must be gone from the candidate's id, and the display name is the
    // part after the slash.
    value["id"] = " Org/Model\n";
    value["config"]["model_type"] = "Qwen3";
    value["tags"].push_back("text-generation");
    value["usedStorage"] = 5'000'000'000;
    value["downloads"] = 12;
    // The first architecture listed is the one shown.
    value["config"]["architectures"] = json::array({"Qwen3ForCausalLM", "Other"});
    auto candidate = evaluate(value);
    EXPECT_EQ(candidate.repoID, "Org/Model");
    EXPECT_EQ(candidate.displayName, "Model");
    EXPECT_EQ(candidate.modelType, "qwen3");
    EXPECT_EQ(candidate.approxBytes, 5'000'000'000);
    EXPECT_TRUE(candidate.sizeIsRepositoryStorage);
    EXPECT_EQ(candidate.architecture, "Qwen3ForCausalLM");
    EXPECT_EQ(candidate.downloads, 12);
    EXPECT_EQ(candidate.catalogSpec(), (TextModelSpec{"Org/Model", "Model", 5'000'000'000, true, "qwen3"}));

    // A stored size of 0 is still a stated size: it wins over the file sizes, so the total is 0
    // rather than 700 + 5, and it is not marked as repository storage. The weight bytes come from
    // the files regardless and count just the safetensors file, 700. Without architectures the
    // model type stands in.
    value["usedStorage"] = 0;
    value["siblings"][1]["size"] = 700;
    value["siblings"][0]["size"] = 5;
    value["config"].erase("architectures");
    candidate = evaluate(value);
    EXPECT_EQ(candidate.approxBytes, 0);
    EXPECT_FALSE(candidate.sizeIsRepositoryStorage);
    EXPECT_EQ(candidate.weightBytes, 700);
    EXPECT_EQ(candidate.architecture, "qwen3");

    // With usedStorage absent, not merely zero, the file sizes are added up: 700 + 5 = 705.
    value.erase("usedStorage");
    EXPECT_EQ(evaluate(value).approxBytes, 705);
}

TEST(HuggingFaceTextModelCompatibility, ParametersAndQuantization) {
    struct Case {
        std::string id;
        json config;
        json safetensors;
        std::optional<std::string> parameters;
        std::optional<std::string> quantization;
    };
    const json qwen{{"model_type", "qwen3"}};
    // A size in the id comes first, with its unit capitalised: "1.7b" gives "1.7B". Otherwise the
    // safetensors total is used, or the sum of its per-type counts: 1,000,000,000 + 500,000,000
    // gives "1.5B". The total is left out when the config states quantization bits, but a mere
    // "8bit" in the id does not stop it. Below ten billion one decimal is kept unless the number
    // is whole, so 9,960,000,000 becomes "10.0B" while 12,300,000,001 becomes "12B".
    const std::vector<Case> cases{
        {"mlx-community/Qwen3-1.7b-4bit", qwen, nullptr, "1.7B", "4-bit"},
        {"mlx-community/SmolLM-350m", qwen, nullptr, "350M", std::nullopt},
        {"org/model-mlx", json{{"model_type", "qwen3"}, {"quantization", json{{"bits", 4}}}}, json{{"total", 300'000'000}},
         std::nullopt, "4-bit"},
        {"org/model-mlx", qwen, json{{"total", 300'000'000}}, "300M", std::nullopt},
        {"org/model-mlx-8bit", qwen, json{{"total", 125'000}}, "125000", "8-bit"},
        {"org/model-mlx", json{{"model_type", "qwen3"}, {"quantization_config", json::object()}, {"quantization", json{{"bits", 8}}}},
         nullptr, std::nullopt, "8-bit"},
        {"org/model-mlx", qwen, json{{"parameters", json{{"BF16", 1'000'000'000}, {"F32", 500'000'000}}}}, "1.5B", std::nullopt},
        {"org/model-mlx", qwen, json{{"total", 7'000'000'000}}, "7B", std::nullopt},
        {"org/model-mlx", qwen, json{{"total", 12'300'000'001}}, "12B", std::nullopt},
        {"org/model-mlx", qwen, json{{"total", 9'960'000'000}}, "10.0B", std::nullopt},
        {"org/model-mlx", qwen, json{{"total", 1'700'000'000}}, "1.7B", std::nullopt},
        {"org/gpt-oss-20b-MXFP4-Q8", qwen, nullptr, "20B", std::nullopt},
        {"org/Model-Q8_0", qwen, nullptr, std::nullopt, "q8_0"},
    };
    for (const auto& c : cases) {
        json value = runnable(c.id);
        value["config"] = c.config;
        // Null marks a case without safetensors; the key is then left out rather than sent as
        // null.
        if (!c.safetensors.is_null()) value["safetensors"] = c.safetensors;
        const auto candidate = evaluate(value);
        EXPECT_EQ(candidate.parameters, c.parameters) << c.id << " " << c.safetensors.dump();
        EXPECT_EQ(candidate.quantization, c.quantization) << c.id << " " << c.config.dump();
    }
}

TEST(HuggingFaceTextModelSearchURL, QueryItemsInOrder) {
    // The whole address is compared, so the order of the query items counts too. The slash in the
    // search term stays as it is.
    EXPECT_EQ(Discovery::searchURL("https://huggingface.co", "mlx-community/", HuggingFaceTextModelSort::recentlyUpdated, 30),
              "https://huggingface.co/api/models?search=mlx-community/&filter=text-generation&pipeline_tag=text-generation"
              "&sort=lastModified&direction=-1&limit=30&expand=config&expand=createdAt&expand=disabled&expand=downloads"
              "&expand=gated&expand=lastModified&expand=likes&expand=pipeline_tag&expand=private&expand=safetensors"
              "&expand=siblings&expand=tags");
    const auto limited = [](std::int64_t limit) {
        const auto url = *Discovery::searchURL("https://h", "q", HuggingFaceTextModelSort::mostLiked, limit);
        // Cuts out the piece from the sort item up to the first expand item, so the checks below
        // see just the sort, direction and limit.
        return url.substr(url.find("&sort="), url.find("&expand=") - url.find("&sort="));
    };
    // The limit is clamped to 1 through 100: 0 and -3 become 1, and 500 becomes 100.
    EXPECT_EQ(limited(0), "&sort=likes&direction=-1&limit=1");
    EXPECT_EQ(limited(-3), "&sort=likes&direction=-1&limit=1");
    EXPECT_EQ(limited(500), "&sort=likes&direction=-1&limit=100");
    const auto encoded = *Discovery::searchURL("https://h", "a b&c=d+é", HuggingFaceTextModelSort::newest, 5);
    // Characters that would split the query are percent-encoded. The plus sign must be too, since
    // servers commonly read a bare one as a space, and é becomes its two UTF-8 bytes, C3 A9.
    EXPECT_TRUE(encoded.starts_with("https://h/api/models?search=a%20b%26c%3Dd%2B%C3%A9&")) << encoded;
    EXPECT_EQ(Discovery::searchURL("not a url", "q", HuggingFaceTextModelSort::newest, 5), std::nullopt);

    EXPECT_EQ(title(HuggingFaceTextModelSort::newest), "Newest releases");
    EXPECT_EQ(queryValue(HuggingFaceTextModelSort::mostDownloaded), "downloads");
    // The lookup goes by the enumerator's own name, not by the value sent to the Hub, so "likes"
    // finds nothing although it is what mostLiked sends.
    EXPECT_EQ(enumFromName<HuggingFaceTextModelSort>("mostLiked"), HuggingFaceTextModelSort::mostLiked);
    EXPECT_EQ(enumFromName<HuggingFaceTextModelSort>("likes"), std::nullopt);
}

// A local server in the Hub's place.
class HuggingFaceTextModelDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both routes are registered before the server starts, so no request can arrive ahead of
        // its handler.
        server.routes().Get("/api/models", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                searchTargets.push_back(request.target);
                EXPECT_EQ(request.get_header_value("Accept"), "application/json");
            }
            response.status = searchStatus;
            // Only a 200 reply whose body starts with a bracket is labelled JSON; error statuses,
            // the HTML page and the bare object go out as text/html.
            response.set_content(searchBody, searchStatus == 200 && searchBody.starts_with("[") ? "application/json" : "text/html");
        });
        server.routes().Get(R"(/api/models/([^/]+)/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string repo = request.matches[1].str() + "/" + request.matches[2].str();
            // Details must be asked for with blobs=true.
            EXPECT_EQ(request.get_param_value("blobs"), "true");
            {
                std::unique_lock lock(mutex);
                // Numbers the look-ups from 0 in order of arrival; the batch arithmetic and
                // onDetail both work from this number.
                const int index = detailArrivals++;
                detailRepos.push_back(repo);
                // The count is raised before it is compared, so the request counts itself and a
                // lone look-up gives a maximum of 1.
                maxInFlight = std::max(maxInFlight, ++inFlight);
                changed.notify_all();
                // Called with the mutex held, so the callback must not lock it again.
                if (onDetail) onDetail(index);
                // Hold each request until its whole batch has arrived: they must be in flight together.
                if (holdBatches) {
                    // Rounds up to the end of this request's batch of six: arrivals 0 to 5 wait
                    // for 6 and arrivals 6 to 11 for 12. Arrivals 12 and 13 would wait for 18, so
                    // the expected total of 14 caps them.
                    const int batchEnd = std::min(static_cast<int>((index / 6 + 1) * 6), expectedDetails);
                    // Waiting releases the mutex, which lets the rest of the batch get in and be
                    // counted. If the client sends fewer at a time, the wait ends after ten
                    // seconds and the test fails on the maximum instead of hanging.
                    changed.wait_for(lock, 10s, [&] { return detailArrivals >= batchEnd; });
                }
                // Lowered before the reply goes out, so a look-up the client sends after receiving
                // that reply is not counted together with this one.
                --inFlight;
            }
            if (const auto found = details.find(repo); found != details.end()) {
                response.set_content(found->second.dump(), "application/json");
            } else {
                // A repository without an entry in the map answers 404, which is how tests get a
                // failed look-up.
                response.status = 404;
                response.set_content("{}", "application/json");
            }
        });
        server.start();
    }

    Discovery discovery() const { return Discovery(transport, server.url("")); }

    static std::string records(const std::vector<json>& values) { return json(values).dump(); }

    std::shared_ptr<CurlHTTPTransport> transport = std::make_shared<CurlHTTPTransport>();
    // Guards the request lists and counters, which the handlers change while a test may be reading
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> searchTargets;
    std::vector<std::string> detailRepos;
    int searchStatus = 200;
    std::string searchBody = "[]";
    std::map<std::string, json> details;
    std::function<void(int)> onDetail;
    bool holdBatches = false;
    // Has to equal the number of look-ups a test expects when holdBatches is set; left at 0, no
    // request would be held.
    int expectedDetails = 0;
    int detailArrivals = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    // Declared last and therefore destroyed first, while the mutex, lists and map that its
    // handlers reach through the fixture still exist.
    test::LocalHTTPServer server;
};

TEST_F(HuggingFaceTextModelDiscoveryTest, FailuresOfTheSearch) {
    // A query of nothing but whitespace is turned down before a request is sent, as the empty
    // target list shows.
    EXPECT_EQ(discovery().search(" \n\t ", HuggingFaceTextModelSort::recentlyUpdated, 30).error(), Error::invalidQuery());
    EXPECT_TRUE(searchTargets.empty());
    EXPECT_EQ(Error::invalidQuery().description(), "Enter a Hugging Face repository id or search term.");

    for (const int status : {429, 503}) {
        searchStatus = status;
        const auto failed = discovery().search("qwen", HuggingFaceTextModelSort::recentlyUpdated, 30);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), Error::httpStatus(status));
    }
    EXPECT_EQ(Error::httpStatus(429).description(), "Hugging Face returned HTTP 429.");

    searchStatus = 200;
    // Three kinds of unreadable reply with status 200 end in the same error: a page that is not
    // JSON, a list with one wrongly typed record, and an object where a list belongs.
    for (const std::string body : {"<html><body>Hugging Face is down</body></html>", R"([{"id": "a/b", "downloads": "many"}])",
                                   R"({"error": "x"})"}) {
        searchBody = body;
        const auto failed = discovery().search("qwen", HuggingFaceTextModelSort::recentlyUpdated, 30);
        ASSERT_FALSE(failed) << body;
        EXPECT_EQ(failed.error(), Error::invalidResponse()) << body;
        EXPECT_EQ(failed.error().description(), "Hugging Face returned an unreadable model catalog response.");
    }

    // Nothing is expected to listen on this loopback port, so the connection itself fails and the
    // error is of the transport kind rather than an HTTP status.
    const auto unreachable = Discovery(transport, "http://127.0.0.1:1").search("qwen", HuggingFaceTextModelSort::newest, 5);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, Error::Kind::transport);

    std::stop_source stopped;
    // Stopped before the search begins, so there is no list to return and the search fails as
    // cancelled. A stop that comes during the look-ups keeps its result, as a later test shows.
    stopped.request_stop();
    const auto cancelled = discovery().search("qwen", HuggingFaceTextModelSort::newest, 5, stopped.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().transportError.is(HTTPError::Code::cancelled));
    EXPECT_TRUE(detailRepos.empty());
}

TEST_F(HuggingFaceTextModelDiscoveryTest, CompatibleFirstWithSizesFromTheRepositoryDetails) {
    json storageOnly = runnable("org/storage-mlx");
    // A stored size in the search reply does not spare the look-up. The 77 bytes of files in its
    // details then replace both this figure and the 9 given there.
    storageOnly["usedStorage"] = 3'000'000'000;
    json sized = runnable("org/sized-mlx");  // has a file total already: never asked about
    sized["siblings"][1]["size"] = 1234;
    json gated = runnable("org/gated-mlx");
    gated["gated"] = true;
    // Incompatible records stand first and third on purpose: compatible ones must move ahead of
    // them, with each group keeping the order of the reply.
    searchBody = records({json{{"id", "org/plain"}}, runnable("org/files-mlx"), gated, storageOnly, sized,
                          runnable("org/missing-mlx"), runnable("org/used-mlx")});
    // The sized files add up to 600 + 400 + 50 = 1050, and the README without a size adds nothing.
    // The two weight files make 1000, the capitalised extension included.
    details["org/files-mlx"] = json{{"siblings", json::array({json{{"rfilename", "model-1.safetensors"}, {"size", 600}},
                                                              json{{"rfilename", "model-2.SAFETENSORS"}, {"size", 400}},
                                                              json{{"rfilename", "tokenizer.json"}, {"size", 50}},
                                                              json{{"rfilename", "README.md"}}})}};
    details["org/storage-mlx"] = json{{"usedStorage", 9}, {"siblings", json::array({json{{"rfilename", "x"}, {"size", 77}}})}};
    // No file here has a size, so the stored size is used and the candidate is marked accordingly.
    details["org/used-mlx"] = json{{"usedStorage", 2'000'000'000}, {"siblings", json::array({json{{"rfilename", "config.json"}}})}};

    const auto found = discovery().search("  mlx-community/ ", HuggingFaceTextModelSort::recentlyUpdated, 30);
    ASSERT_TRUE(found) << found.error().description();
    ASSERT_EQ(searchTargets.size(), 1u);
    EXPECT_TRUE(searchTargets[0].starts_with("/api/models?search=mlx-community/&filter=text-generation&")) << searchTargets[0];

    std::vector<std::string> order;
    for (const auto& candidate : *found) order.push_back(candidate.repoID);
    EXPECT_EQ(order, (std::vector<std::string>{"org/files-mlx", "org/storage-mlx", "org/sized-mlx", "org/missing-mlx",
                                               "org/used-mlx", "org/plain", "org/gated-mlx"}));
    // Look-ups run side by side and may arrive in a different order each time, so they are sorted
    // before comparing. The two incompatible repositories must not be among them.
    std::sort(detailRepos.begin(), detailRepos.end());
    EXPECT_EQ(detailRepos, (std::vector<std::string>{"org/files-mlx", "org/missing-mlx", "org/storage-mlx", "org/used-mlx"}));

    const auto& files = (*found)[0];
    EXPECT_EQ(files.approxBytes, 1050);
    EXPECT_EQ(files.weightBytes, 1000);
    EXPECT_FALSE(files.sizeIsRepositoryStorage);
    EXPECT_EQ((*found)[1].approxBytes, 77);
    EXPECT_FALSE((*found)[1].sizeIsRepositoryStorage);
    EXPECT_EQ((*found)[2].approxBytes, 1234);
    EXPECT_EQ((*found)[3].approxBytes, 0);  // its details answered 404
    EXPECT_EQ((*found)[4].approxBytes, 2'000'000'000);
    EXPECT_TRUE((*found)[4].sizeIsRepositoryStorage);

    // An empty list is a successful search with no candidates, not an error, and leads to no
    // look-ups.
    searchBody = "[]";
    detailRepos.clear();
    EXPECT_TRUE(discovery().search("nothing", HuggingFaceTextModelSort::mostLiked, 5)->empty());
    EXPECT_TRUE(detailRepos.empty());
}

TEST_F(HuggingFaceTextModelDiscoveryTest, DetailsRunInBatchesOfSixAtMost) {
    std::vector<json> values;
    // Fourteen makes two full batches and a last one of two, which covers the partial batch as
    // well.
    for (int i = 0; i < 14; ++i) values.push_back(runnable("org/m" + std::to_string(i) + "-mlx"));
    searchBody = records(values);
    holdBatches = true;
    expectedDetails = 14;

    const auto found = discovery().search("m", HuggingFaceTextModelSort::mostDownloaded, 30);
    ASSERT_TRUE(found);
    // The details map is empty, so each look-up answers 404, yet no candidate is dropped for it.
    EXPECT_EQ(found->size(), 14u);
    EXPECT_EQ(detailRepos.size(), 14u);
    // Exactly six shows both sides: the look-ups really overlap, and no more than six do.
    EXPECT_EQ(maxInFlight, 6);
}

TEST_F(HuggingFaceTextModelDiscoveryTest, CancellingAfterTheReplySkipsTheRemainingLookUps) {
    std::vector<json> values;
    for (int i = 0; i < 14; ++i) values.push_back(runnable("org/m" + std::to_string(i) + "-mlx"));
    searchBody = records(values);
    std::stop_source stop;
    // A copy: look-ups the client gave up on may still reach the handler after the test body ends.
    onDetail = [stop](int) { stop.request_stop(); };

    const auto found = discovery().search("m", HuggingFaceTextModelSort::mostDownloaded, 30, stop.get_token());
    // The list had already arrived when the stop came, so the search still succeeds with its 14
    // candidates; just their sizes are lacking.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 14u);
    {
        // Needed even though the search has returned, because an abandoned look-up may still be
        // adding itself to the list.
        std::lock_guard lock(mutex);
        // The first look-up to arrive asks for the stop, so what was already sent with it may
        // still come in, but a second batch must not start.
        EXPECT_LE(detailRepos.size(), 6u);
    }
    for (const auto& candidate : *found) EXPECT_EQ(candidate.approxBytes, 0);
}


TEST_F(HuggingFaceTextModelDiscoveryTest, AnIllFormedByteInAReplyIsReplacedNotFatal) {
    json sized = runnable("org/sized-mlx");
    sized["siblings"][1]["size"] = 1234;
    std::string body = records({json{{"id", "org/plain"}, {"tags", json::array({"cafe"})}}, sized});
    // The byte is put in after the records have been turned into text, because the JSON library
    // throws when asked to write a string that is not valid UTF-8.
    body.replace(body.find("cafe"), 4, "caf\xE9");  // Latin-1, not UTF-8
    searchBody = body;
    const auto found = discovery().search("caf", HuggingFaceTextModelSort::recentlyUpdated, 30);
    ASSERT_TRUE(found) << found.error().description();
    ASSERT_EQ(found->size(), 2u);
    // The damaged tag costs neither record its place. The sized one comes first because it is
    // compatible, although the reply lists it second.
    EXPECT_EQ((*found)[0].repoID, "org/sized-mlx");
    EXPECT_EQ((*found)[1].repoID, "org/plain");
}

}  // namespace
using namespace models_HuggingFaceTextModelDiscoveryTests;
}  // namespace quorlane
