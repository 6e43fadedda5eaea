/*
 * Pins down the list of model descriptors that ModelCatalog derives from a Configuration. Each
 * test builds a configuration, asks for the list and compares entries by their string id, so the
 * ids, their order and their prefixes act as a contract here. The tests start from the default
 * configuration, then change configured models, API endpoints and registered features one at a
 * time. The last test leaves the list aside and checks the helpers that build ids and take them
 * apart again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "models/ModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {
namespace appmodel_ModelCatalogTests {

using M = ModelModality;
using C = BackendCategory;

// Returns a pointer into the caller's vector, or nullptr when no entry has the id. The vector must
// outlive the pointer, which is why the tests keep each list in a named local before searching it.
const ModelDescriptor* find(const std::vector<ModelDescriptor>& list, std::string_view id) {
    const auto it = std::ranges::find(list, id, &ModelDescriptor::id);
    return it == list.end() ? nullptr : &*it;
}

// Rows are compared by position, so a model added to the default list, or moved within it, needs
// the same change at the same place in this table.
TEST(ModelCatalog, DefaultConfigurationListsEveryEntryInOrder) {
    const struct {
        const char* id;
        const char* name;
        M modality;
        C category;
        std::int64_t bytes;
        const char* diskKey;  // "" for none
        const char* summary;
    } expected[] = {
        {"stt.appleSpeechAnalyzer", "System Speech", M::speechToText, C::system, 0, "", "PocketSphinx"},
        {"stt.whisper", "Whisper", M::speechToText, C::coreML, 147'951'465, "whisper",
         "74M \u00B7 CPU \u00B7 Whisper base"},
        {"stt.parakeet", "Parakeet", M::speechToText, C::coreML, 713'975'456, "parakeet",
         "0.6B \u00B7 CPU \u00B7 Parakeet TDT v3"},
        {"stt.nemotron", "Nemotron", M::speechToText, C::coreML, 699'872'960, "nemotron",
         "0.6B \u00B7 CPU \u00B7 FastConformer RNNT"},
        {"stt.api", "API (remote)", M::speechToText, C::remoteAPI, 0, "", "OpenAI-compatible API"},
        {"transcript.mlx:mlx-community/Qwen3-1.7B-4bit", "Qwen3 1.7B (4-bit MLX)", M::transcriptProcessing, C::mlx,
         1'100'000'000, "Qwen3-1.7B-4bit", "1.7B \u00B7 4-bit \u00B7 MLX text"},
        {"transcript.mlx:mlx-community/Llama-3.2-3B-Instruct-4bit", "Llama 3.2 3B Instruct (4-bit MLX)",
         M::transcriptProcessing, C::mlx, 2'000'000'000, "Llama-3.2-3B-Instruct-4bit",
         "3B \u00B7 4-bit \u00B7 MLX text"},
        {"transcript.mlx:mlx-community/Qwen3-4B-4bit", "Qwen3 4B (4-bit MLX)", M::transcriptProcessing, C::mlx,
         2'500'000'000, "Qwen3-4B-4bit", "4B \u00B7 4-bit \u00B7 MLX text"},
        {"transcript.mlx:mlx-community/Qwen2.5-7B-Instruct-4bit", "Qwen2.5 7B Instruct (4-bit MLX)",
         M::transcriptProcessing, C::mlx, 4'500'000'000, "Qwen2.5-7B-Instruct-4bit", "7B \u00B7 4-bit \u00B7 MLX text"},
        {"transcript.mlx:mlx-community/Qwen3-8B-4bit", "Qwen3 8B (4-bit MLX)", M::transcriptProcessing, C::mlx,
         5'000'000'000, "Qwen3-8B-4bit", "8B \u00B7 4-bit \u00B7 MLX text"},
        {"transcript.mlx:mlx-community/gpt-oss-20b-MXFP4-Q8", "GPT-OSS 20B (MXFP4/Q8 MLX)", M::transcriptProcessing,
         C::mlx, 12'000'000'000, "gpt-oss-20b-MXFP4-Q8", "20B \u00B7 MLX text"},
        {"transcript.api", "API (remote)", M::transcriptProcessing, C::remoteAPI, 0, "", "OpenAI-compatible API"},
        {"vlm.vurOnly", "VUR only (no VLM)", M::vision, C::system, 0, "", "Vision VUR"},
        {"vlm.mlx", "Qwen3-VL 4B (6-bit MLX)", M::vision, C::mlx, 4'100'000'000, "Qwen3-VL-4B-Instruct-MLX-6bit",
         "4B \u00B7 6-bit \u00B7 MLX"},
        {"vlm.api", "API (remote)", M::vision, C::remoteAPI, 0, "", "OpenAI-compatible API"},
        {"planner.mlx:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen3-VL 4B (6-bit MLX)", M::planner, C::mlx,
         4'100'000'000, "Qwen3-VL-4B-Instruct-MLX-6bit", "4B \u00B7 6-bit \u00B7 MLX"},
        {"planner.mlx:mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit MLX)", M::planner, C::mlx, 16'081'487'838,
         "Qwen3.6-27B-4bit", "27B \u00B7 4-bit \u00B7 MLX"},
        {"planner.mlx:Hcompany/Holo-3.1-4B", "Holo 3.1 4B (GUI agent)", M::planner, C::mlx, 11'120'000'000,
         "Holo-3.1-4B", "4B \u00B7 MLX"},  // listed although it cannot run
        {"planner.api", "API (remote)", M::planner, C::remoteAPI, 0, "", "OpenAI-compatible API"},
        {"grounding.plannerVLM", "Planner VLM coarse-to-fine", M::grounding, C::system, 0, "", "planner VLM"},
        {"grounding.locateanything:kezo/locate-anything.cpp-gguf:locate-anything-q8_0.gguf",
         "LocateAnything 3B GGUF (q8_0)", M::grounding, C::native, 6'300'000'000, "locate-anything-q8_0",
         "3B \u00B7 q8_0 \u00B7 GGUF"},
        {"grounding.locateanything:kezo/locate-anything.cpp-gguf:locate-anything-q4_k.gguf",
         "LocateAnything 3B GGUF (q4_k)", M::grounding, C::native, 4'700'000'000, "locate-anything-q4_k",
         "3B \u00B7 q4_k \u00B7 GGUF"},
    };
    const auto list = ModelCatalog::descriptors(Configuration::defaultValue());
    // The loop below indexes the table with the list's index, so a longer list would read past the
    // table's end. Stopping here on a size mismatch prevents that.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& d = list[i];
        const auto& e = expected[i];
        // Adds the row's id to each failure message; without it a failed check in the loop would
        // not tell which model it concerns.
        SCOPED_TRACE(e.id);
        EXPECT_EQ(d.id, e.id);
        EXPECT_EQ(d.displayName, e.name);
        EXPECT_EQ(d.modality, e.modality);
        EXPECT_EQ(d.category, e.category);
        EXPECT_EQ(d.expectedBytes, e.bytes);
        EXPECT_EQ(d.diskKey.value_or(""), e.diskKey);
        // The check before this one cannot tell a missing key from an empty one, since value_or
        // turns both into an empty string. This one can: a row with "" demands that no key is set,
        // and a row such as "whisper" demands that one is.
        EXPECT_EQ(d.diskKey.has_value(), *e.diskKey != '\0');
        // The next line dereferences the details, so a row without them ends the test here.
        ASSERT_TRUE(d.technicalDetails);
        EXPECT_EQ(d.technicalDetails->summaryText(), e.summary);
        // No address is configured by default, so even the API rows must come without an endpoint.
        EXPECT_FALSE(d.endpoint);
        EXPECT_FALSE(d.isUserManaged);
    }
}

// Covers models that are named in the configuration but are not rows of the catalogue. The list
// taken first is a value of its own, so it keeps showing the first configuration while later
// blocks alter config and ask for new lists.
TEST(ModelCatalog, ConfiguredModelsOutsideTheCatalogue) {
    Configuration config = Configuration::defaultValue();
    // A reference into config: assigning through it later in the test changes what the next call
    // to descriptors sees.
    auto& transcript = config.speechToText.transcriptProcessing;
    transcript.modelID = "someone/custom-7B-4bit";
    transcript.backend = TranscriptProcessingConfiguration::Backend::remoteAPI;  // listed whatever the backend
    // The two custom models differ in what counts here: the first is marked true and must be
    // listed, the second is marked false and must not be. The sizes 5 and 9 are small so that they
    // are easy to recognise in an entry.
    transcript.customModels = {{"owner/runs", "Runs", 5, true, "llama"}, {"owner/cannot", "Cannot", 9, false, "x"}};
    config.windowSearch.vlmModel = "owner/vision-2B-8bit";
    config.agent.vlmPlanner.modelID = "owner/planner-13B";
    const auto list = ModelCatalog::descriptors(config);

    const auto* custom = find(list, "transcript.mlx:owner/runs");
    ASSERT_NE(custom, nullptr);
    EXPECT_TRUE(custom->isUserManaged);
    // The disk key is the repository's last part: "owner/runs" gives "runs".
    EXPECT_EQ(custom->diskKey, "runs");
    EXPECT_EQ(find(list, "transcript.mlx:owner/cannot"), nullptr);  // only runnable text models

    const auto* configured = find(list, "transcript.mlx:someone/custom-7B-4bit");
    ASSERT_NE(configured, nullptr);
    // Nothing is known of this repository but its name, so the whole name is displayed and the
    // size is 0. The details are read out of the name: "custom-7B-4bit" yields "7B" and "4-bit".
    EXPECT_EQ(configured->displayName, "someone/custom-7B-4bit");
    EXPECT_EQ(configured->expectedBytes, 0);
    EXPECT_EQ(configured->diskKey, "custom-7B-4bit");
    EXPECT_EQ(configured->technicalDetails, (ModelTechnicalDetails{"7B", "4-bit", "MLX text", std::nullopt}));
    EXPECT_FALSE(configured->isUserManaged);

    // A configured repository named "." owns no files: as a key it would match every dotted folder.
    config.agent.vlmPlanner.modelID = "owner/.";
    // Kept apart from list, because the vision and planner checks further down still read the
    // entries made from the earlier configuration.
    const auto withDotted = ModelCatalog::descriptors(config);
    const auto* dotted = find(withDotted, "planner.mlx:owner/.");
    ASSERT_NE(dotted, nullptr);
    // The entry itself stays in the list; only its disk key is withheld.
    EXPECT_EQ(dotted->diskKey, std::nullopt);
    config.agent.vlmPlanner.modelID = "owner/planner-13B";

    // A configured text model that is a custom one that cannot run is still listed, with its size.
    transcript.modelID = "owner/cannot";
    const auto withCannot = ModelCatalog::descriptors(config);
    ASSERT_NE(find(withCannot, "transcript.mlx:owner/cannot"), nullptr);
    // The 9 comes from the custom model's own record. A configured model without such a record
    // shows 0, as the check on "someone/custom-7B-4bit" does above.
    EXPECT_EQ(find(withCannot, "transcript.mlx:owner/cannot")->expectedBytes, 9);

    // The vision entry keeps the fixed id "vlm.mlx" whichever model is configured. Only its name,
    // size and details follow the configuration, unlike text and planner models, whose ids contain
    // the repository.
    const auto* vision = find(list, "vlm.mlx");
    ASSERT_NE(vision, nullptr);
    EXPECT_EQ(vision->displayName, "owner/vision-2B-8bit");
    EXPECT_EQ(vision->expectedBytes, ModelCatalog::fallbackVisionModelBytes);
    EXPECT_EQ(vision->technicalDetails, (ModelTechnicalDetails{"2B", "8-bit", "MLX", std::nullopt}));

    const auto* planner = find(list, "planner.mlx:owner/planner-13B");
    ASSERT_NE(planner, nullptr);
    // An unknown planner gets a fallback size, whereas an unknown text model gets 0.
    EXPECT_EQ(planner->expectedBytes, 3'500'000'000);
    EXPECT_EQ(planner->diskKey, "planner-13B");
    // Every catalogue planner row stays, and the configured one comes after them.
    EXPECT_EQ(std::ranges::count(list, M::planner, &ModelDescriptor::modality), 5);

    // A configured planner that is a catalogue row adds nothing.
    config.agent.vlmPlanner.modelID = "Hcompany/Holo-3.1-4B";
    // Four is the default count: three MLX rows and the API row. The unknown planner above made it
    // five.
    EXPECT_EQ(std::ranges::count(ModelCatalog::descriptors(config), M::planner, &ModelDescriptor::modality), 4);
}

// Checks how the speech API entry gets its name, category and endpoint. A chosen API backend
// decides the category by itself; under a built-in backend the address decides. So localhost stays
// remoteAPI under the remote backend, while a loopback address under whisper becomes localAPI.
TEST(ModelCatalog, EndpointEntries) {
    using SB = SpeechToTextBackend;
    const struct {
        const char* name;
        SB backend;
        APIEndpointConfig api;
        // A configured model name, such as "whisper-1", replaces the generic label. Without one
        // the label follows the category.
        const char* displayName;
        C category;
        // False both for an empty address and for one that does not parse; the entry is listed all
        // the same.
        bool hasEndpoint;
    } cases[] = {
        {"empty under a built-in backend", SB::appleSpeechAnalyzer, {}, "API (remote)", C::remoteAPI, false},
        {"loopback address", SB::whisper, {"http://127.0.0.1:8080/v1", "", ""}, "API (local)", C::localAPI, true},
        {"remote backend keeps its category",
         SB::remoteAPI,
         {"http://localhost:8080/v1", "", ""},
         "API (remote)",
         C::remoteAPI,
         true},
        {"local backend keeps its category",
         SB::localAPI,
         {"https://api.example.com/v1", "", "whisper-1"},
         "whisper-1",
         C::localAPI,
         true},
        {"unparsable address", SB::parakeet, {"not a url", "", ""}, "API (remote)", C::remoteAPI, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Configuration config = Configuration::defaultValue();
        config.speechToText.backend = c.backend;
        config.speechToText.api = c.api;
        // Must come after the case's api is assigned, as that assignment would overwrite the key.
        config.speechToText.api.apiKey = "sk-secret";
        const auto list = ModelCatalog::descriptors(config);
        const auto* entry = find(list, "stt.api");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->displayName, c.displayName);
        EXPECT_EQ(entry->category, c.category);
        EXPECT_EQ(entry->endpoint.has_value(), c.hasEndpoint);
        if (entry->endpoint) {
            EXPECT_EQ(entry->endpoint, ParsedURL::parse(c.api.baseURL));
        }
        // Searches the entire serialised entry, so the key may not turn up in any field, whatever
        // its name.
        EXPECT_EQ(entry->toJson().dump().find("sk-secret"), std::string::npos);
    }
}

// Checks that registered features select whole modalities: speechToText brings speech and
// transcript models, windowSearch brings vision, and agent brings planner and grounding.
TEST(ModelCatalog, RegisteredFeaturesFilterByModality) {
    const auto& config = Configuration::defaultValue();
    // Reduces a list to the set of its modalities, so the comparisons below do not depend on how
    // many models each one has.
    const auto modalities = [&](std::set<FeatureID> features) {
        std::set<ModelModality> out;
        for (const auto& d : ModelCatalog::descriptors(config, features)) out.insert(d.modality);
        return out;
    };
    // An empty feature set lists nothing. Leaving the argument out is a different request and
    // lists everything, as the last check of this test shows.
    EXPECT_TRUE(ModelCatalog::descriptors(config, {}).empty());
    const auto search = ModelCatalog::descriptors(config, {FeatureID::windowSearch});
    // Three are the default vision rows. The assertion also guards the access to the first
    // element.
    ASSERT_EQ(search.size(), 3u);
    EXPECT_EQ(search[0].id, "vlm.vurOnly");
    EXPECT_EQ(modalities({FeatureID::agent}), (std::set{M::planner, M::grounding}));
    // windowManager has no models of its own, so it adds no modality to those of speechToText.
    EXPECT_EQ(modalities({FeatureID::speechToText, FeatureID::windowManager}),
              (std::set{M::speechToText, M::transcriptProcessing}));
    // Compares whole lists, so the entries and their order must agree, not just the modalities.
    EXPECT_EQ(ModelCatalog::descriptors(config, {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}),
              ModelCatalog::descriptors(config));
}

// An id is a fixed prefix followed by the repository name. The cases check that each parser takes
// its own prefix and refuses the other's.
TEST(ModelCatalog, IdentifierScheme) {
    EXPECT_EQ(ModelCatalog::transcriptModelID("o/m"), "transcript.mlx:o/m");
    EXPECT_EQ(ModelCatalog::plannerModelID("o/m"), "planner.mlx:o/m");
    const struct {
        const char* id;
        // An absent value means the prefix did not match; an empty string means it matched with
        // nothing after it. Callers have to tell the two apart. The colon belongs to the prefix,
        // so "planner.mlx" alone does not match, while a later colon, as in "a/b:c", stays in the
        // name.
        std::optional<std::string> transcript;
        std::optional<std::string> planner;
    } cases[] = {
        {"transcript.mlx:o/m", "o/m", std::nullopt},
        {"Transcript.mlx:x", std::nullopt, std::nullopt},  // prefixes are case-sensitive
        {"transcript.mlx:", "", std::nullopt},
        {"planner.mlx:", std::nullopt, ""},
        {"planner.mlx", std::nullopt, std::nullopt},
        {"planner.mlx:a/b:c", std::nullopt, "a/b:c"},
        {"transcript.api", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelCatalog::transcriptRepoID(c.id), c.transcript) << c.id;
        EXPECT_EQ(ModelCatalog::plannerRepoID(c.id), c.planner) << c.id;
    }

    // repoKey yields the last part that is not empty: "a//b//" gives "b", and a name made of
    // slashes alone gives no value.
    EXPECT_EQ(ModelCatalog::repoKey("mlx-community/Qwen3-1.7B-4bit"), "Qwen3-1.7B-4bit");
    EXPECT_EQ(ModelCatalog::repoKey("owner/"), "owner");
    EXPECT_EQ(ModelCatalog::repoKey("name"), "name");
    EXPECT_EQ(ModelCatalog::repoKey("a//b//"), "b");
    EXPECT_EQ(ModelCatalog::repoKey(""), std::nullopt);
    EXPECT_EQ(ModelCatalog::repoKey("///"), std::nullopt);
    EXPECT_EQ(ModelCatalog::repoDiskKey("owner/name"), "name");
    EXPECT_EQ(ModelCatalog::repoKey("owner/.."), "..");
    // repoDiskKey is stricter than repoKey: "." and ".." are path parts that mean a folder itself
    // and its parent, so they cannot serve as the name of a model's files.
    EXPECT_EQ(ModelCatalog::repoDiskKey("owner/.."), std::nullopt);
    EXPECT_EQ(ModelCatalog::repoDiskKey("."), std::nullopt);

    const struct {
        const char* baseURL;
        C category;
    } apis[] = {
        {"", C::remoteAPI},
        {"nonsense", C::remoteAPI},
        {"http://127.0.0.1:1234/v1", C::localAPI},
        {"http://LOCALHOST/v1", C::localAPI},
        {"http://[::1]:8080", C::localAPI},
        {"http://127.0.0.2/v1", C::remoteAPI},
        {"https://api.openai.com/v1", C::remoteAPI},
    };
    for (const auto& a : apis)
        EXPECT_EQ(ModelCatalog::inferAPICategory(APIEndpointConfig{a.baseURL, "", ""}), a.category) << a.baseURL;
}

}  // namespace
using namespace appmodel_ModelCatalogTests;
}  // namespace quorlane
