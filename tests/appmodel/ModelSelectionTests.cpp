/*
 * Pins down how a chosen model id or category changes the configuration, and how a configuration
 * is repaired when its choice cannot be used. The ModelSelection tests are tables: each case
 * builds a starting configuration, applies the choice and compares the result with a copy edited
 * by hand. The policy tests pair a configuration with an inventory of statuses made from that same
 * configuration, then check the repaired configuration and the sentences that report the changes.
 * Both groups share the edited helper and the endpoint and grounding constants. A last test picks
 * a row from a hand-made list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "appmodel/ModelSelection.hpp"
#include "appmodel/ModelSelectionPolicy.hpp"
#include "models/GroundingModelCatalog.hpp"
#include "models/ModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {
namespace appmodel_ModelSelectionTests {

using C = BackendCategory;
using M = ModelModality;
using SB = SpeechToTextBackend;
using TB = TranscriptProcessingConfiguration::Backend;
using DB = WindowSearchConfiguration::DescribeBackend;
using PB = VLMPlannerConfiguration::Backend;
using GB = VLMPlannerConfiguration::GroundingBackend;
using Edit = std::function<void(Configuration&)>;

// Setting this endpoint is what separates the two results of the api ids: with it "stt.api" must
// give localAPI, and on the default configuration the same id must give remoteAPI.
const APIEndpointConfig loopback{"http://127.0.0.1:8080/v1", "", "model"};
// Kept at namespace scope so that the lambdas in the tables, which capture nothing, can use it.
const std::string q4(GroundingModelCatalog::locateAnythingCppQ4);

// Applies the edit to a fresh default configuration. The check before the call is needed because a
// table entry of nullptr becomes an empty std::function, and calling one throws
// std::bad_function_call.
Configuration edited(const Edit& edit) {
    Configuration config = Configuration::defaultValue();
    if (edit) edit(config);
    return config;
}

// An id is a modality, a dot and a choice, with an optional model id after a colon. Ids that are
// unknown, cut short, in the wrong case or that name a model which cannot run have no effect
// entry, so apply must leave the configuration exactly as it was.
TEST(ModelSelection, ApplyReadsEveryIdForm) {
    const struct {
        const char* id;
        // Several setups first move the field away from the value the id should set, so that an
        // apply that did nothing would fail. The "planner.mlx" case, for example, starts on
        // localAPI and must end on mlx.
        Edit setup;
        Edit effect;  // nothing: the configuration stays as it was
    } cases[] = {
        {"stt.api", [](auto& c) { c.speechToText.api = loopback; },
         [](auto& c) { c.speechToText.backend = SB::localAPI; }},
        {"stt.api", nullptr, [](auto& c) { c.speechToText.backend = SB::remoteAPI; }},
        {"stt.whisper", nullptr, [](auto& c) { c.speechToText.backend = SB::whisper; }},
        {"stt.localAPI", nullptr, [](auto& c) { c.speechToText.backend = SB::localAPI; }},  // no inference
        {"stt.bogus", nullptr, nullptr},
        {"stt.", nullptr, nullptr},
        {"planner.mlx:o/p", [](auto& c) { c.agent.vlmPlanner.backend = PB::remoteAPI; },
         [](auto& c) {
             // The text after the colon becomes the model id, so "planner.mlx:o/p" sets the
             // backend and stores "o/p". The bare "planner.mlx" further down changes the backend
             // only and must leave modelID alone.
             c.agent.vlmPlanner.backend = PB::mlx;
             c.agent.vlmPlanner.modelID = "o/p";
         }},
        {"transcript.mlx:o/t", [](auto& c) { c.speechToText.transcriptProcessing.backend = TB::localAPI; },
         [](auto& c) {
             // The transcript settings live inside speechToText, yet the speech backend beside
             // them must not move.
             c.speechToText.transcriptProcessing.backend = TB::mlx;
             c.speechToText.transcriptProcessing.modelID = "o/t";
         }},
        {"grounding.locateanything:kezo/locate-anything.cpp-gguf:locate-anything-q4_k.gguf", nullptr,
         [](auto& c) {
             // Three fields change together: grounding goes on, the backend changes and the file
             // is stored. The model id in this case contains a colon of its own, so splitting the
             // whole id at its last colon would lose the repository.
             c.agent.vlmPlanner.grounded = true;
             c.agent.vlmPlanner.groundingBackend = GB::locateAnything;
             c.agent.vlmPlanner.groundingModelID = q4;
         }},
        {"grounding.locateanything:owner/unknown", nullptr, nullptr},
        {"grounding.locateanything:mlx-community/LocateAnything-3B-8bit", nullptr, nullptr},  // cannot run
        {"vlm.vurOnly", [](auto& c) { c.windowSearch.describeBackend = DB::off; },
         [](auto& c) { c.windowSearch.describeBackend = DB::vurOnly; }},
        {"vlm.mlx", nullptr, [](auto& c) { c.windowSearch.describeBackend = DB::onDeviceVLM; }},
        {"vlm.api", [](auto& c) { c.windowSearch.api = loopback; },
         [](auto& c) { c.windowSearch.describeBackend = DB::localAPI; }},
        {"vlm.api", nullptr, [](auto& c) { c.windowSearch.describeBackend = DB::remoteAPI; }},
        {"planner.mlx", [](auto& c) { c.agent.vlmPlanner.backend = PB::localAPI; },
         [](auto& c) { c.agent.vlmPlanner.backend = PB::mlx; }},
        {"planner.api", [](auto& c) { c.agent.vlmPlanner.api = loopback; },
         [](auto& c) { c.agent.vlmPlanner.backend = PB::localAPI; }},
        {"transcript.api", nullptr, [](auto& c) { c.speechToText.transcriptProcessing.backend = TB::remoteAPI; }},
        {"grounding.plannerVLM",
         [](auto& c) {
             // Starts on the other backend with a file stored, to show which of the two the choice
             // replaces.
             c.agent.vlmPlanner.groundingBackend = GB::locateAnything;
             c.agent.vlmPlanner.groundingModelID = q4;
         },
         [](auto& c) {
             // No line here touches groundingModelID, so it must still be q4 afterwards: going
             // back to the planner's own grounding keeps the stored file id.
             c.agent.vlmPlanner.grounded = true;
             c.agent.vlmPlanner.groundingBackend = GB::plannerVLM;
         }},
        {"VLM.API", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Configuration actual = edited(c.setup);
        // The copy is taken before apply runs, so a case without an effect means "unchanged".
        // Comparing whole configurations also catches a field that was altered by mistake.
        Configuration expected = actual;
        if (c.effect) c.effect(expected);
        ModelSelection::apply(c.id, actual);
        EXPECT_EQ(actual, expected);
    }
}

// A category names a kind of backend rather than one model, so the result can depend on what is
// already set: coreML turns the built-in speech engine into whisper but leaves parakeet in place.
// A category that a modality does not offer must change nothing, except that mlx for grounding
// still switches grounding on.
TEST(ModelSelection, ApplyCategory) {
    const struct {
        const char* name;
        C category;
        M modality;
        Edit setup;
        Edit effect;
    } cases[] = {
        {"speech built-in", C::system, M::speechToText, [](auto& c) { c.speechToText.backend = SB::parakeet; },
         [](auto& c) { c.speechToText.backend = SB::appleSpeechAnalyzer; }},
        {"speech on-device from built-in", C::coreML, M::speechToText, nullptr,
         [](auto& c) { c.speechToText.backend = SB::whisper; }},
        {"speech on-device keeps parakeet", C::coreML, M::speechToText,
         [](auto& c) { c.speechToText.backend = SB::parakeet; }, nullptr},
        {"speech MLX offers nothing", C::mlx, M::speechToText, nullptr, nullptr},
        {"speech remote", C::remoteAPI, M::speechToText, nullptr,
         [](auto& c) { c.speechToText.backend = SB::remoteAPI; }},
        {"transcript built-in offers nothing", C::system, M::transcriptProcessing, nullptr, nullptr},
        {"transcript local", C::localAPI, M::transcriptProcessing, nullptr,
         [](auto& c) { c.speechToText.transcriptProcessing.backend = TB::localAPI; }},
        {"vision built-in", C::system, M::vision, [](auto& c) { c.windowSearch.describeBackend = DB::off; },
         [](auto& c) { c.windowSearch.describeBackend = DB::vurOnly; }},
        {"vision on-device", C::mlx, M::vision, nullptr,
         [](auto& c) { c.windowSearch.describeBackend = DB::onDeviceVLM; }},
        {"planner remote", C::remoteAPI, M::planner, nullptr,
         [](auto& c) { c.agent.vlmPlanner.backend = PB::remoteAPI; }},
        {"planner native offers nothing", C::native, M::planner, nullptr, nullptr},
        {"grounding MLX only switches grounding on", C::mlx, M::grounding, nullptr,
         [](auto& c) { c.agent.vlmPlanner.grounded = true; }},
        {"grounding built-in", C::system, M::grounding,
         [](auto& c) { c.agent.vlmPlanner.groundingBackend = GB::locateAnything; },
         [](auto& c) {
             // The setup only selects locateAnything, so the case covers both the switch back to
             // the planner and grounding being on.
             c.agent.vlmPlanner.grounded = true;
             c.agent.vlmPlanner.groundingBackend = GB::plannerVLM;
         }},
        {"grounding native picks the first runnable file", C::native, M::grounding,
         [](auto& c) { c.agent.vlmPlanner.groundingModelID = q4; },
         [](auto& c) {
             // The setup stores q4, yet Q8 is expected: taking the category picks the first
             // runnable file over the stored id.
             c.agent.vlmPlanner.grounded = true;
             c.agent.vlmPlanner.groundingBackend = GB::locateAnything;
             c.agent.vlmPlanner.groundingModelID = std::string(GroundingModelCatalog::locateAnythingCppQ8);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Configuration actual = edited(c.setup);
        Configuration expected = actual;
        if (c.effect) c.effect(expected);
        ModelSelection::applyCategory(c.category, c.modality, actual);
        EXPECT_EQ(actual, expected);
    }

    // These are vector comparisons, so the order of the categories is fixed as well as their
    // presence.
    EXPECT_EQ(ModelSelection::availableCategories(M::speechToText),
              (std::vector{C::system, C::coreML, C::localAPI, C::remoteAPI}));
    // There is no system entry here, which matches the "transcript built-in offers nothing" case
    // above.
    EXPECT_EQ(ModelSelection::availableCategories(M::transcriptProcessing),
              (std::vector{C::mlx, C::localAPI, C::remoteAPI}));
    EXPECT_EQ(ModelSelection::availableCategories(M::vision),
              (std::vector{C::system, C::mlx, C::localAPI, C::remoteAPI}));
    EXPECT_EQ(ModelSelection::availableCategories(M::planner), (std::vector{C::mlx, C::localAPI, C::remoteAPI}));
    // mlx is not offered for grounding, although applyCategory accepts it above and turns
    // grounding on.
    EXPECT_EQ(ModelSelection::availableCategories(M::grounding), (std::vector{C::system, C::native}));
}

// Every catalogue entry of the configuration, probed the way an inventory without downloads
// probes it (built-in entries ready, endpoints unanswered, files missing), with some overrides.
std::vector<ModelInfo> inventory(const Configuration& config, const std::map<std::string, ModelStatus>& overrides) {
    std::vector<ModelInfo> out;
    for (const auto& d : ModelCatalog::descriptors(config)) {
        // The order of the tests gives each entry one default: built-in entries are ready,
        // endpoints fail with a text that a later test looks for at the end of a change sentence,
        // and whatever remains counts as a file not downloaded.
        ModelStatus status = d.category == C::system     ? ModelStatus::ready()
                             : isAPICategory(d.category) ? ModelStatus::failed("needs an endpoint")
                                                         : ModelStatus::notDownloaded();
        // Overrides are looked up by descriptor id. A key that matches no descriptor is ignored
        // without a sign, so a misspelt id in a case would leave the default status in force.
        if (auto it = overrides.find(d.id); it != overrides.end()) status = it->second;
        out.push_back({d, status, 0});
    }
    return out;
}

// Gives the policy a configuration and the matching inventory, and expects either one precise
// replacement or no change at all. Most effects are null, because an explicit choice is meant to
// survive a temporary failure.
TEST(ModelSelectionPolicy, Reconcile) {
    const auto unreachable = ModelStatus::failed("unreachable");
    const auto ready = ModelStatus::ready();
    const struct {
        const char* name;
        Edit setup;
        // Only the statuses that differ from the defaults of inventory are listed; an empty map
        // means nothing is downloaded and no endpoint has answered.
        std::map<std::string, ModelStatus> statuses;
        Edit effect;
    } cases[] = {
        {"a configuration that satisfies every rule", nullptr, {}, nullptr},
        {"speech on an unconfigured local endpoint falls back to the built-in engine",
         [](auto& c) { c.speechToText.backend = SB::localAPI; },
         {},
         [](auto& c) { c.speechToText.backend = SB::appleSpeechAnalyzer; }},
        {"speech on a configured but unreachable endpoint stays until the server answers",
         [](auto& c) {
             // Here and in the case before, the speech endpoint has a failed status. The
             // difference is that this one is configured and fails as "unreachable", and that is
             // enough to keep the choice.
             c.speechToText.backend = SB::localAPI;
             c.speechToText.api = loopback;
         },
         {{"stt.api", unreachable}},
         nullptr},
        {"a reachable speech endpoint stays",
         [](auto& c) {
             // The same configuration as in the previous case with a ready status, so neither
             // answer from a configured server may move the choice.
             c.speechToText.backend = SB::localAPI;
             c.speechToText.api = loopback;
         },
         {{"stt.api", ready}},
         nullptr},
        {"an on-device speech engine without its model stays",
         [](auto& c) { c.speechToText.backend = SB::parakeet; },
         {},
         nullptr},
        {"descriptions that are off stay off", [](auto& c) { c.windowSearch.describeBackend = DB::off; }, {}, nullptr},
        {"descriptions by an endpoint not set yet stay chosen",
         [](auto& c) { c.windowSearch.describeBackend = DB::remoteAPI; },
         {},
         nullptr},
        {"descriptions by an endpoint that does not answer stay chosen",
         [](auto& c) {
             // Descriptions are treated more leniently than speech: the case before this one keeps
             // an endpoint that is not even set, where speech would fall back to the built-in
             // engine.
             c.windowSearch.describeBackend = DB::localAPI;
             c.windowSearch.api = loopback;
         },
         {{"vlm.api", unreachable}},
         nullptr},
        {"a rewrite by an endpoint not set yet stays chosen",
         [](auto& c) { c.speechToText.transcriptProcessing.backend = TB::remoteAPI; },
         {},
         nullptr},
        {"a missing describer model gives way to the built-in describer",
         [](auto& c) { c.windowSearch.describeBackend = DB::onDeviceVLM; },
         {},
         [](auto& c) { c.windowSearch.describeBackend = DB::vurOnly; }},
        {"a downloaded on-device text model is never chosen: this build cannot run it",
         nullptr,
         {{"transcript.mlx:mlx-community/Qwen3-4B-4bit", ready}},
         nullptr},
        {"two downloaded text models: no guess",
         nullptr,
         {{"transcript.mlx:mlx-community/Qwen3-4B-4bit", ready}, {"transcript.mlx:mlx-community/Qwen3-8B-4bit", ready}},
         nullptr},
        {"a planner on an unconfigured endpoint is not moved to an on-device model this build cannot run",
         [](auto& c) {
             // A model id is stored too, so the case shows that having one is no reason to move
             // the planner to mlx.
             c.agent.vlmPlanner.backend = PB::remoteAPI;
             c.agent.vlmPlanner.modelID = "mlx-community/Qwen3.6-27B-4bit";
         },
         {},
         nullptr},
        {"a missing grounding file gives way to the planner's own grounding",
         [](auto& c) {
             // No override is given for the file, so inventory reports it as not downloaded.
             c.agent.vlmPlanner.groundingBackend = GB::locateAnything;
             c.agent.vlmPlanner.groundingModelID = q4;
         },
         {},
         [](auto& c) {
             c.agent.vlmPlanner.grounded = true;
             c.agent.vlmPlanner.groundingBackend = GB::plannerVLM;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Validating first means that the policy sees a normalised configuration, and that a
        // difference found below comes from reconciling rather than from validation.
        const Configuration config = edited(c.setup).validated();
        Configuration expected = config;
        if (c.effect) c.effect(expected);
        // The effect edits fields directly, so the expected side goes through validated() again
        // before the two are compared.
        EXPECT_EQ(ModelSelectionPolicy::reconciledConfiguration(config, inventory(config, c.statuses)),
                  expected.validated());
    }
}

// A configuration that needs no repair must produce no sentences. One with two unusable choices
// must produce two, speech first and search second.
TEST(ModelSelectionPolicy, EachChangeIsSaidWithWhatTheReplacedChoiceLacked) {
    const Configuration unchanged = Configuration::defaultValue().validated();
    EXPECT_TRUE(ModelSelectionPolicy::reconcile(unchanged, inventory(unchanged, {})).changes.empty());

    // Speech lacks an endpoint and the describer lacks its model, so each choice is replaced for a
    // different reason.
    const Configuration config = edited([](auto& c) {
                                     c.speechToText.backend = SB::localAPI;
                                     c.windowSearch.describeBackend = DB::onDeviceVLM;
                                 }).validated();
    const auto reconciled = ModelSelectionPolicy::reconcile(config, inventory(config, {}));
    // Both entry points must agree on the result; reconcile adds the list of changes to it.
    EXPECT_EQ(reconciled.configuration, ModelSelectionPolicy::reconciledConfiguration(config, inventory(config, {})));
    // An ASSERT rather than an EXPECT, because the lines below index the vector.
    ASSERT_EQ(reconciled.changes.size(), 2u);
    EXPECT_TRUE(reconciled.changes[0].starts_with("Speech to Text switched from ")) << reconciled.changes[0];
    // The reason is the failure text that inventory put into the status, closed by the sentence's
    // bracket.
    EXPECT_TRUE(reconciled.changes[0].ends_with(": needs an endpoint)")) << reconciled.changes[0];
    EXPECT_TRUE(reconciled.changes[1].starts_with("Search switched from ")) << reconciled.changes[1];
}

// A row is returned only when it is the one row that is both ready and in the system category;
// none or several give nullopt.
TEST(ModelSelectionPolicy, SingleReadySystemRow) {
    // Sets just the three fields that matter here and leaves the rest of the row at its defaults.
    const auto row = [](const char* id, C category, ModelStatus status) {
        ModelRow r;
        r.id = id;
        r.category = category;
        r.status = status;
        return r;
    };
    const auto a = row("a", C::system, ModelStatus::ready());
    const auto b = row("b", C::system, ModelStatus::ready());
    const auto c = row("c", C::mlx, ModelStatus::ready());
    const auto d = row("d", C::system, ModelStatus::unknown());
    // c is ready but in the wrong category, and d is in the right category but not ready, so
    // neither competes with a.
    EXPECT_EQ(ModelSelectionPolicy::singleReadySystemRow({a, c, d}), a);
    // With two candidates there is no guess, not even the first one.
    EXPECT_EQ(ModelSelectionPolicy::singleReadySystemRow({a, b}), std::nullopt);
    EXPECT_EQ(ModelSelectionPolicy::singleReadySystemRow({c, d}), std::nullopt);
}

}  // namespace
using namespace appmodel_ModelSelectionTests;
}  // namespace quorlane
