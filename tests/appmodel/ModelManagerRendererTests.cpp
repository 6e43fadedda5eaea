/*
 * Checks how model descriptors, statuses, byte counts and a configuration become the rows,
 * sections, endpoint editors and summary texts of the model manager. Two helpers carry the tests:
 * one pairs a catalogue entry with a status and size chosen by the test, the other finds a
 * finished row by its id. Some tests render a whole view state, while others call the row, remedy,
 * endpoint or selection functions directly. The configuration has to be complete before the
 * inventory is built from it, because the same configuration supplies the catalogue entries and
 * decides which rows are selected.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "appmodel/ModelManagerRenderer.hpp"
#include "models/GroundingModelCatalog.hpp"
#include "models/ModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {
namespace appmodel_ModelManagerRendererTests {

using A = ModelRowAction;
using M = ModelModality;
using C = BackendCategory;

// The descriptor comes from the catalogue for this very configuration, so a custom model or an API
// model name must be set in it before the call. Status and bytes are whatever the test passes in.
ModelInfo info(const Configuration& config, std::string_view id, ModelStatus status, std::int64_t bytes = 0) {
    const auto list = ModelCatalog::descriptors(config);
    const auto it = std::ranges::find(list, id, &ModelDescriptor::id);
    // An id missing from the catalogue stops the test with the id in the message, instead of
    // dereferencing the end iterator on the next line.
    if (it == list.end()) throw std::logic_error("no catalogue entry " + std::string(id));
    return {*it, std::move(status), bytes};
}

// The result points into the state passed in, so callers keep that state in a named variable for
// as long as they use the row.
const ModelRow& rowOf(const ModelManagerViewState& state, std::string_view id) {
    for (const auto& section : state.sections)
        for (const auto& row : section.rows)
            if (row.id == id) return row;
    // Throwing lets the helper return a plain reference: callers need no null check, and a row
    // that was not rendered fails the test by name.
    throw std::logic_error("no row " + std::string(id));
}

// The endpoint editors come from the configuration and not from the inventory, so all five must
// appear even when there are no rows and no sections.
TEST(ModelManagerRenderer, EmptyInventoryStillEditsFiveEndpoints) {
    const auto state = ModelManagerRenderer::render({}, Configuration::defaultValue(), 0);
    EXPECT_TRUE(state.sections.empty());
    EXPECT_EQ(state.totalOnDiskBytes, 0);
    EXPECT_EQ(state.summaryLine, "Models: 0 B \u00B7 0 ready");
    EXPECT_EQ(state.cacheLine(), "");
    const struct {
        M modality;
        const char* title;
        C category;
    } expected[] = {
        {M::speechToText, "Speech to Text", C::system},
        {M::transcriptProcessing, "Transcript Processing", C::mlx},
        {M::vision, "Search", C::system},
        {M::planner, "Agent Planner", C::mlx},
        {M::grounding, "Agent Grounding", C::system},
    };
    // A wrong count ends the test here, before the loop can index past the end of the endpoints.
    ASSERT_EQ(state.endpoints.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(state.endpoints[i].modality, expected[i].modality);
        EXPECT_EQ(state.endpoints[i].title, expected[i].title);
        EXPECT_EQ(state.endpoints[i].selectedCategory, expected[i].category);
        EXPECT_FALSE(state.endpoints[i].usesAPI());
    }
}

TEST(ModelManagerRenderer, SpeechRowsShowTheirTextsAndActions) {
    Configuration config = Configuration::defaultValue();
    // This makes Parakeet the selected row, which is why it alone is expected to read "active" and
    // to lack the use action.
    config.speechToText.backend = SpeechToTextBackend::parakeet;
    const std::vector<ModelInfo> infos{
        info(config, "stt.appleSpeechAnalyzer", ModelStatus::ready()),
        info(config, "stt.whisper", ModelStatus::notDownloaded()),
        info(config, "stt.parakeet", ModelStatus::ready(), 700'000'000),
        info(config, "stt.nemotron", ModelStatus::downloading(0.125), 12'000'000),
        info(config, "stt.api", ModelStatus::failed("needs an endpoint")),
    };
    const auto state = ModelManagerRenderer::render(infos, config, 0);
    ASSERT_EQ(state.sections.size(), 1u);
    EXPECT_EQ(state.sections[0].title, "Speech to Text");
    // Parakeet's 700 MB and Nemotron's partial 12 MB add up to 712 MB, so bytes of an unfinished
    // download count. The two ready rows are the Apple recogniser and Parakeet.
    EXPECT_EQ(state.summaryLine, "Models: 712 MB \u00B7 2 ready");

    const struct {
        const char* id;
        // Progress is shown as a rounded whole percentage: Nemotron's 0.125 is 12.5 percent and
        // reads 13%.
        const char* status;
        const char* selection;
        const char* runs;
        // Taken from the bytes on disk, and empty when there are none, as for Whisper.
        const char* size;
        // The catalogue's figure, which stays the same whatever is on disk: Parakeet holds 700 MB
        // but still gives 714 MB here.
        const char* downloadSize;
        // The size at the front depends on the disk: with bytes present it reads "On disk",
        // without them "Download size", and a row that has neither figure starts with its
        // description.
        const char* technical;
        // Compared as a list, so the order of the actions matters as well as their presence.
        std::vector<A> actions;
    } expected[] = {
        {"stt.appleSpeechAnalyzer", "\u2713 ready", "", "built-in", "", "", "PocketSphinx", {A::use}},
        {"stt.whisper",
         "\u2913 not downloaded",
         "",
         "on-device (CPU)",
         "",
         "148 MB",
         "Download size 148 MB \u00B7 74M \u00B7 CPU \u00B7 Whisper base",
         {A::use, A::download}},
        {"stt.parakeet",
         "\u2713 ready",
         "active",
         "on-device (CPU)",
         "700 MB",
         "714 MB",
         "On disk 700 MB \u00B7 0.6B \u00B7 CPU \u00B7 Parakeet TDT v3",
         {A::reveal, A::remove}},
        {"stt.nemotron",
         "\u21BB downloading 13%",
         "",
         "on-device (CPU)",
         "12.0 MB",
         "700 MB",
         "On disk 12.0 MB \u00B7 0.6B \u00B7 CPU \u00B7 FastConformer RNNT",
         {A::use, A::reveal, A::remove}},
        {"stt.api",
         "\u26A0 failed (needs an endpoint)",
         "",
         "remote API",
         "",
         "",
         "OpenAI-compatible API",
         {A::use, A::configure}},
    };
    // The trace adds the row's id to a failure, since the expectations in the loop do not name the
    // row themselves.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const auto& row = rowOf(state, e.id);
        EXPECT_EQ(row.statusText(), e.status);
        EXPECT_EQ(row.selectionLabel(), e.selection);
        EXPECT_EQ(row.runsText(), e.runs);
        EXPECT_EQ(row.sizeText(), e.size);
        EXPECT_EQ(row.downloadSizeText(), e.downloadSize);
        EXPECT_EQ(row.technicalText(), e.technical);
        EXPECT_EQ(row.actions, e.actions);
    }
}

// Selection follows the configured backend, while the label also depends on the status: a chosen
// row reads "active" when ready or unknown, and "selected" when downloading, failed or not
// downloaded.
TEST(ModelManagerRenderer, SelectionLabelsAndApiRows) {
    Configuration config = Configuration::defaultValue();
    config.speechToText.backend = SpeechToTextBackend::localAPI;
    config.speechToText.api = {"http://127.0.0.1:9000/v1", "", "whisper-1"};
    const struct {
        ModelStatus status;
        const char* label;
    } cases[] = {
        {ModelStatus::ready(), "active"},           {ModelStatus::unknown(), "active"},
        {ModelStatus::downloading(), "selected"},   {ModelStatus::failed("x"), "selected"},
        {ModelStatus::notDownloaded(), "selected"},
    };
    for (const auto& c : cases) {
        const auto state = ModelManagerRenderer::render({info(config, "stt.api", c.status)}, config, 0);
        const auto& row = rowOf(state, "stt.api");
        EXPECT_TRUE(row.isSelected);
        EXPECT_EQ(row.selectionLabel(), c.label);
        EXPECT_EQ(row.actions, std::vector<A>{A::configure});  // selected: no use; API: never download
        // The API row is named after the model set in the endpoint configuration, not by a fixed
        // catalogue name.
        EXPECT_EQ(row.displayName, "whisper-1");
        // This text varies with the configuration: the same row reads "remote API" in the speech
        // rows test above.
        EXPECT_EQ(row.runsText(), "local API");
    }
    // Index 0 is speech to text, in the order checked by the empty inventory test. The entry is
    // copied, so it does not depend on the returned list staying alive.
    const auto editor = ModelManagerRenderer::buildEndpointStates(config)[0];
    EXPECT_EQ(editor.selectedCategory, C::localAPI);
    EXPECT_TRUE(editor.usesAPI());
    EXPECT_TRUE(editor.isConfigured());
    EXPECT_EQ(editor.api, config.speechToText.api);
}

TEST(ModelManagerRenderer, UserModelsSharedFilesAndSectionOrder) {
    Configuration config = Configuration::defaultValue();
    // The first field becomes the end of the row's id, "transcript.mlx:owner/mine". Without this
    // entry the helper would have to find that id in the built-in catalogue.
    config.speechToText.transcriptProcessing.customModels = {{"owner/mine", "Mine", 0, true, "llama"}};
    config.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::onDeviceVLM;
    const std::string sharedRepo = "planner.mlx:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
    // Listed planner first: sections still come in modality order.
    const std::vector<ModelInfo> infos{
        info(config, sharedRepo, ModelStatus::ready(), 4'000'000'000),
        info(config, "vlm.mlx", ModelStatus::ready(), 4'000'000'000),
        info(config, "transcript.mlx:owner/mine", ModelStatus::notDownloaded()),
        info(config, "transcript.mlx:mlx-community/Qwen3-1.7B-4bit", ModelStatus::ready(), 1'000'000'000),
    };
    const auto state = ModelManagerRenderer::render(infos, config, 0);
    // Checked first because the lines below index three sections directly.
    ASSERT_EQ(state.sections.size(), 3u);
    EXPECT_EQ(state.sections[0].modality, M::transcriptProcessing);
    EXPECT_EQ(state.sections[1].modality, M::vision);
    EXPECT_EQ(state.sections[2].modality, M::planner);
    EXPECT_EQ(state.sections[0].rows[0].id, "transcript.mlx:owner/mine");  // list order within a section

    const auto& mine = rowOf(state, "transcript.mlx:owner/mine");
    EXPECT_TRUE(mine.isUserManaged);
    EXPECT_EQ(mine.actions, (std::vector<A>{A::forget}));  // no on-device text runtime here: see below
    EXPECT_EQ(mine.technicalText(), "MLX text");  // no bytes either way

    // The planner and vision rows name the same files on disk. Both must be marked, whichever of
    // them is listed first.
    EXPECT_TRUE(rowOf(state, sharedRepo).sharesDiskKey);
    EXPECT_TRUE(rowOf(state, "vlm.mlx").sharesDiskKey);
    EXPECT_FALSE(rowOf(state, "transcript.mlx:mlx-community/Qwen3-1.7B-4bit").sharesDiskKey);
    // Adding up the rows would give 9 GB; with the shared 4 GB counted once, the total is 4 + 1 =
    // 5 GB.
    EXPECT_EQ(state.totalOnDiskBytes, 5'000'000'000);  // the shared files count once
    // Selection is made per modality, so two rows over the same files can both be selected: vision
    // through the backend set above, the planner through its default.
    EXPECT_TRUE(rowOf(state, "vlm.mlx").isSelected);
    EXPECT_TRUE(rowOf(state, sharedRepo).isSelected);
    // Bytes are counted per set of files but readiness per row, hence 5.0 GB beside three ready
    // rows.
    EXPECT_EQ(state.summaryLine, "Models: 5.0 GB \u00B7 3 ready");
}

// Calls the row function directly with selection off, so a missing use action can only come from
// the build being unable to run the model, not from the row being in use already.
TEST(ModelManagerRenderer, RowsThisBuildCannotRunOfferNeitherUseNorDownload) {
    Configuration config = Configuration::defaultValue();
    const struct {
        std::string id;
        bool runs;
    } cases[] = {
        {"transcript.mlx:mlx-community/Qwen3-1.7B-4bit", false},
        {"vlm.mlx", false},
        {"planner.mlx:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", false},
        {"stt.whisper", true},
    };
    for (const auto& c : cases) {
        const auto row = ModelManagerRenderer::row(info(config, c.id, ModelStatus::notDownloaded()), false, {});
        // The reason must be absent exactly for the models that run, so the row can explain why
        // its actions are missing.
        EXPECT_EQ(!row.unavailableReason, c.runs) << c.id;
        EXPECT_EQ(std::ranges::count(row.actions, A::download) == 1, c.runs) << c.id;
        EXPECT_EQ(std::ranges::count(row.actions, A::use) == 1, c.runs) << c.id;
    }
    // Files already on disk can still be removed.
    const auto kept = ModelManagerRenderer::row(info(config, "vlm.mlx", ModelStatus::ready(), 1000), false, {});
    // Reveal and delete depend on there being bytes on disk, here 1000, and not on whether the
    // model can run.
    EXPECT_EQ(kept.actions, (std::vector<A>{A::reveal, A::remove}));
}

// Download is offered where fetching can mend the failure; where it cannot, the row says what can.
TEST(ModelManagerRenderer, AFailedModelOffersDownloadOnlyWhereFetchingCanMendIt) {
    Configuration config = Configuration::defaultValue();
    config.speechToText.backend = SpeechToTextBackend::parakeet;
    using Cause = ModelStatus::Cause;
    const std::string inTheWay =
        "something else is in the way at /m/parakeet.gguf, where the Parakeet model file goes \u2014 move it away and try again";
    const struct {
        const char* id;
        ModelStatus status;
        // In the ordinary cases any bytes here bring reveal and delete. A blocked path differs:
        // reveal appears even at 0 bytes, and delete stays away even at 4096.
        std::int64_t onDisk;
        std::vector<A> actions;
        bool remedy;  // the row says what to do instead of downloading
    } cases[] = {
        // An incomplete file: its row says to download it again, and offers it beside Delete.
        {"stt.parakeet", ModelStatus::failed("the Parakeet model file is incomplete \u2014 download it again"), 9'000'000,
         {A::download, A::reveal, A::remove}, false},
        {"stt.whisper", ModelStatus::failed("the connection was cut"), 0, {A::use, A::download}, false},
        {"stt.whisper", ModelStatus::downloading(0.5), 1'000, {A::use, A::reveal, A::remove}, false},
        {"stt.whisper", ModelStatus::unknown(), 0, {A::use}, false},
        // Nothing to fetch for the built-in recogniser: a failure there is not cured by a download.
        {"stt.appleSpeechAnalyzer", ModelStatus::failed("unsupported locale"), 0, {A::use}, false},
        // A whole file of a type this version cannot read: a download brings the same bytes.
        {"stt.parakeet",
         ModelStatus::failed("the Hub's Parakeet model file is of a type this version cannot read", Cause::unreadableType),
         9'000'000, {A::reveal, A::remove}, true},
        // A folder of the person's where the file goes: nothing is fetched until it is moved, and
        // it is shown in the file manager, never deleted.
        {"stt.nemotron", ModelStatus::failed(inTheWay, Cause::inTheWay), 4'096, {A::use, A::reveal}, true},
        {"stt.whisper", ModelStatus::failed(inTheWay, Cause::inTheWay), 0, {A::use, A::reveal}, true},
    };
    for (const auto& c : cases) {
        // The row function takes selection as an argument and does not work it out from the
        // configuration, so the loop marks Parakeet itself. That is why no Parakeet case expects
        // the use action.
        const auto row = ModelManagerRenderer::row(info(config, c.id, c.status, c.onDisk),
                                                   std::string_view(c.id) == "stt.parakeet", {});
        EXPECT_EQ(row.actions, c.actions) << c.id << " " << row.statusText();
        EXPECT_EQ(row.remedy.has_value(), c.remedy) << c.id << " " << row.statusText();
    }
    // The message is a bare "x", which shows that the advice is chosen by the cause and not by
    // reading the failure text.
    const auto unreadable = ModelManagerRenderer::remedy(ModelStatus::failed("x", Cause::unreadableType));
    ASSERT_TRUE(unreadable);
    EXPECT_TRUE(unreadable->starts_with("Downloading again would bring the same file.")) << *unreadable;
    const auto blocked = ModelManagerRenderer::remedy(ModelStatus::failed("x", Cause::inTheWay));
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->contains("move it away")) << *blocked;
}

TEST(ModelManagerRenderer, SelectedIDs) {
    using DB = WindowSearchConfiguration::DescribeBackend;
    using GB = VLMPlannerConfiguration::GroundingBackend;
    const std::string q4(GroundingModelCatalog::locateAnythingCppQ4);

    // Whole maps are compared, so an extra or missing modality fails as surely as a wrong id.
    const auto defaults = ModelManagerRenderer::selectedIDs(Configuration::defaultValue());
    EXPECT_EQ(defaults, (std::map<M, std::string>{
                            {M::speechToText, "stt.appleSpeechAnalyzer"},
                            {M::transcriptProcessing, "transcript.mlx:mlx-community/Qwen3-1.7B-4bit"},
                            {M::vision, "vlm.vurOnly"},
                            {M::planner, "planner.mlx:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit"},
                            {M::grounding, "grounding.plannerVLM"},
                        }));

    Configuration config = Configuration::defaultValue();
    config.speechToText.backend = SpeechToTextBackend::remoteAPI;
    config.speechToText.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::localAPI;
    config.windowSearch.describeBackend = DB::off;
    config.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::remoteAPI;
    config.agent.vlmPlanner.groundingBackend = GB::locateAnything;
    config.agent.vlmPlanner.groundingModelID = q4;
    config.agent.vlmPlanner.grounded = false;  // not consulted
    // Vision has no entry because the describer is off. Grounding keeps its entry although
    // grounded is false.
    EXPECT_EQ(ModelManagerRenderer::selectedIDs(config), (std::map<M, std::string>{
                                                             {M::speechToText, "stt.api"},
                                                             {M::transcriptProcessing, "transcript.api"},
                                                             {M::planner, "planner.api"},
                                                             {M::grounding, "grounding.locateanything:" + q4},
                                                         }));

    const struct {
        const char* groundingModelID;
        const char* selected;
    } grounding[] = {
        {"owner/unknown", "grounding.plannerVLM"},
        {"mlx-community/LocateAnything-3B-8bit", "grounding.plannerVLM"},  // known but cannot run
    };
    // The grounding backend is still LocateAnything from above. A model id that is unknown or
    // cannot run falls back to the planner's own row instead of leaving grounding unselected.
    for (const auto& g : grounding) {
        config.agent.vlmPlanner.groundingModelID = g.groundingModelID;
        EXPECT_EQ(ModelManagerRenderer::selectedIDs(config)[M::grounding], g.selected);
    }

    // The local and remote API backends share one row, so both give "vlm.api".
    for (auto [backend, id] : {std::pair{DB::vurOnly, "vlm.vurOnly"}, std::pair{DB::onDeviceVLM, "vlm.mlx"},
                               std::pair{DB::localAPI, "vlm.api"}, std::pair{DB::remoteAPI, "vlm.api"}}) {
        config.windowSearch.describeBackend = backend;
        // Indexing the returned map gives an empty string for a missing modality, which then fails
        // the comparison.
        EXPECT_EQ(ModelManagerRenderer::selectedIDs(config)[M::vision], id);
    }
}

TEST(ModelManagerRenderer, DescriberOffSelectsNoVisionRow) {
    Configuration config = Configuration::defaultValue();
    config.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::off;
    const auto state = ModelManagerRenderer::render(
        {info(config, "vlm.vurOnly", ModelStatus::ready()), info(config, "vlm.mlx", ModelStatus::notDownloaded())},
        config, 0);
    // Using at() makes a missing section throw, where an empty list of sections would otherwise
    // let the loop be skipped or misread memory.
    for (const auto& row : state.sections.at(0).rows) EXPECT_FALSE(row.isSelected) << row.id;
    // Index 2 is the vision editor. It still shows the system category when the describer is off,
    // although no row is selected.
    EXPECT_EQ(state.endpoints[2].selectedCategory, C::system);
}

// Reclaimable space is the cache size less the models' size, and the line appears only once that
// is large enough: 40 MiB gives no line, 50 MiB does.
TEST(ModelManagerViewState, CacheLine) {
    constexpr std::int64_t mib = 1024 * 1024;
    const auto withCache = [](std::int64_t cache, std::int64_t models) {
        ModelManagerViewState state;
        state.cacheOnDiskBytes = cache;
        state.totalOnDiskBytes = models;
        return state;
    };
    EXPECT_EQ(withCache(100 * mib, 60 * mib).cacheLine(), "");
    EXPECT_EQ(withCache(100 * mib, 60 * mib).reclaimableBytes(), 40 * mib);
    // Inputs are binary units but the text is decimal: 200 MiB is about 209.7 million bytes, shown
    // as 210 MB, and the 140 MiB difference is about 146.8 million, shown as 147 MB.
    EXPECT_EQ(withCache(200 * mib, 60 * mib).cacheLine(), "Cache folder: 210 MB (147 MB reclaimable)");
    EXPECT_EQ(withCache(110 * mib, 60 * mib).cacheLine(), "Cache folder: 115 MB (52.4 MB reclaimable)");
    // Models larger than the cache folder would give minus 50 MiB; the result stops at zero.
    EXPECT_EQ(withCache(10 * mib, 60 * mib).reclaimableBytes(), 0);
    EXPECT_EQ(withCache(10 * mib, 60 * mib).cacheLine(), "");
}

TEST(ModelRowAction, NamesAreTheStoredOnes) {
    EXPECT_EQ(allCases<ModelRowAction>(),
              (std::array{A::use, A::download, A::reveal, A::remove, A::configure, A::forget}));
    // The stored name differs from the enumerator here, since "delete" is a C++ keyword and cannot
    // name one.
    EXPECT_EQ(enumName(A::remove), "delete");
    EXPECT_EQ(enumFromName<ModelRowAction>("delete"), A::remove);
    // Reading accepts the stored name alone; the enumerator's own spelling gives no value.
    EXPECT_EQ(enumFromName<ModelRowAction>("remove"), std::nullopt);
}

}  // namespace
using namespace appmodel_ModelManagerRendererTests;
}  // namespace quorlane
