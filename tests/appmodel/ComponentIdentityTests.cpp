#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/AgentPlannerComponentIdentity.hpp"
#include "agent/VLMPlannerConfiguration.hpp"
#include "dictation/DictationHotKeyIdentity.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptProcessingTransportIdentity.hpp"
#include "search/WindowSearchCaptureIdentity.hpp"
#include "search/WindowSearchConfiguration.hpp"
#include "search/WindowSearchDescriberIdentity.hpp"
#include "search/WindowSearchHotKeyIdentity.hpp"
#include "search/WindowSearchTabIdentity.hpp"

namespace quorlane {
namespace appmodel_ComponentIdentityTests {

// One edit of a section and whether the identity must stay equal to the one of the base.
template <class Section>
struct Edit {
    std::string name;
    std::function<void(Section&)> change;
    bool sameIdentity;
};

// Checks equality against the base and that equal identities hash alike.
template <class Identity, class Section>
void checkEdits(const Section& base, const std::vector<Edit<Section>>& edits) {
    const Identity reference(base);
    EXPECT_EQ(Identity(base), reference);
    for (const auto& edit : edits) {
        Section changed = base;
        edit.change(changed);
        const Identity identity(changed);
        EXPECT_EQ(identity == reference, edit.sameIdentity) << edit.name;
        if (edit.sameIdentity) {
            EXPECT_EQ(std::hash<Identity>{}(identity), std::hash<Identity>{}(reference)) << edit.name;
        }
    }
}

TEST(DictationHotKeyIdentity, EqualityTable) {
    using S = SpeechToTextConfiguration;
    checkEdits<DictationHotKeyIdentity, S>(
        S::defaultValue(),
        {
            {"start delay", [](S& s) { s.hotkeyStartDelay = 0.9; }, true},
            {"backend", [](S& s) { s.backend = S::Backend::whisper; }, true},
            {"enabled", [](S& s) { s.enabled = !s.enabled; }, true},
            {"minimum key time 0.25", [](S& s) { s.minimumKeyTime = 0.25; }, false},
            {"negative key time is validated to 0", [](S& s) { s.minimumKeyTime = -1; }, false},
            {"double tap only", [](S& s) { s.useDoubleTapOnly = !s.useDoubleTapOnly; }, false},
            {"double tap lock", [](S& s) { s.doubleTapLockEnabled = !s.doubleTapLockEnabled; }, false},
            {"hotkey key", [](S& s) { s.hotkey.key = KeyCode::space; }, false},
            {"hotkey modifiers", [](S& s) { s.hotkey.modifiers = Modifier::command; }, false},
        });

    S base = S::defaultValue();
    EXPECT_EQ(DictationHotKeyIdentity(base).minimumKeyTime, 0.2);
    S negative = base;
    negative.minimumKeyTime = -3;
    S zero = base;
    zero.minimumKeyTime = 0;
    EXPECT_EQ(DictationHotKeyIdentity(negative), DictationHotKeyIdentity(zero));
}

TEST(TranscriptProcessingTransportIdentity, EqualityTable) {
    using T = TranscriptProcessingConfiguration;
    T mlx = T::defaultValue();
    mlx.backend = T::Backend::mlx;
    checkEdits<TranscriptProcessingTransportIdentity, T>(
        mlx, {
                 {"mlx: endpoint", [](T& t) { t.api.baseURL = "http://127.0.0.1:8080/v1"; }, true},
                 {"mlx: timeout", [](T& t) { t.timeout = 90; }, true},
                 {"mlx: prompt", [](T& t) { t.systemPrompt = "Fix it."; }, true},
                 {"mlx: model id", [](T& t) { t.modelID = "mlx-community/other"; }, false},
                 {"to localAPI", [](T& t) { t.backend = T::Backend::localAPI; }, false},
             });

    T local = T::defaultValue();
    local.backend = T::Backend::localAPI;
    local.api = APIEndpointConfig{"http://127.0.0.1:8080/v1", "k1", "m"};
    checkEdits<TranscriptProcessingTransportIdentity, T>(
        local, {
                   {"local: model id", [](T& t) { t.modelID = "mlx-community/other"; }, true},
                   {"local: sampling", [](T& t) { t.temperature = 0.7; t.maxTokens = 200; }, true},
                   {"local: key", [](T& t) { t.api.apiKey = "k2"; }, false},
                   {"local: timeout", [](T& t) { t.timeout = 90; }, false},
                   {"local: timeout above the range", [](T& t) { t.timeout = 1000; }, false},
                   {"to remoteAPI", [](T& t) { t.backend = T::Backend::remoteAPI; }, false},
               });

    // Fields outside the backend's part are left empty.
    const TranscriptProcessingTransportIdentity onDevice(mlx);
    EXPECT_EQ(onDevice.api, APIEndpointConfig{});
    EXPECT_EQ(onDevice.timeout, 0);
    const TranscriptProcessingTransportIdentity endpoint(local);
    EXPECT_EQ(endpoint.modelID, "");
    EXPECT_EQ(endpoint.api, local.api);

    // Two time-outs that validate to the same value give one identity.
    T high = local;
    high.timeout = 1000;
    T max = local;
    max.timeout = 180;
    EXPECT_EQ(TranscriptProcessingTransportIdentity(high), TranscriptProcessingTransportIdentity(max));
}

TEST(WindowSearchIdentities, EqualityTables) {
    using W = WindowSearchConfiguration;
    const W base = W::defaultValue();
    checkEdits<WindowSearchDescriberIdentity, W>(
        base, {
                  {"prompt", [](W& w) { w.describeSystemPrompt = "Describe."; }, true},
                  {"blocking", [](W& w) { w.describeBlocking = !w.describeBlocking; }, true},
                  {"window limit", [](W& w) { w.describeMaxWindows = 3; }, true},
                  {"backend", [](W& w) { w.describeBackend = W::DescribeBackend::remoteAPI; }, false},
                  {"runtime", [](W& w) { w.vlmRuntime = W::VlmRuntime::gguf; }, false},
                  {"model", [](W& w) { w.vlmModel = "other"; }, false},
                  {"tokens", [](W& w) { w.vlmMaxTokens = 512; }, false},
                  // The endpoint counts even while the backend does not use it.
                  {"endpoint while off", [](W& w) {
                       w.describeBackend = W::DescribeBackend::off;
                       w.api.model = "x";
                   }, false},
              });
    checkEdits<WindowSearchCaptureIdentity, W>(
        base, {
                  {"tabs", [](W& w) { w.indexTabs = !w.indexTabs; }, true},
                  {"scale", [](W& w) { w.captureScale = 0.75; }, false},
              });
    checkEdits<WindowSearchTabIdentity, W>(
        base, {
                  {"scale", [](W& w) { w.captureScale = 0.75; }, true},
                  {"tabs", [](W& w) { w.indexTabs = !w.indexTabs; }, false},
              });
    checkEdits<WindowSearchHotKeyIdentity, W>(
        base, {
                  {"tabs", [](W& w) { w.indexTabs = !w.indexTabs; }, true},
                  {"text", [](W& w) { w.textSearchHotkey.key = KeyCode::space; }, false},
                  {"voice", [](W& w) { w.voiceSearchHotkey.modifiers = Modifier::shift; }, false},
              });

    // A scale that validation corrects gives the identity of the corrected value.
    for (const auto& [given, corrected] : std::vector<std::pair<double, double>>{
             {0.01, 0.1}, {-2, 0.1}, {7, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.1}}) {
        W a = base;
        a.captureScale = given;
        W b = base;
        b.captureScale = corrected;
        EXPECT_EQ(WindowSearchCaptureIdentity(a), WindowSearchCaptureIdentity(b)) << given;
    }
    W large = base;
    large.vlmMaxTokens = 99999;
    W clamped = base;
    clamped.vlmMaxTokens = 2048;
    EXPECT_EQ(WindowSearchDescriberIdentity(large), WindowSearchDescriberIdentity(clamped));
}

TEST(AgentPlannerComponentIdentity, EqualityTable) {
    const auto& planner = VLMPlannerConfiguration::defaultValue();
    const std::vector<std::string> list{"com.example.a", "com.example.b"};
    auto id = [&](double scale, std::vector<std::string> denylist) {
        return AgentPlannerComponentIdentity(planner, scale, std::move(denylist));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        AgentPlannerComponentIdentity a, b;
        bool equal;
    };
    const std::vector<Row> rows{
        {id(0.05, list), id(0.1, list), true},
        {id(1.5, list), id(1.0, list), true},
        {id(nan, list), id(0.1, list), true},
        {id(nan, list), id(nan, list), true},
        {id(0.5, list), id(0.5, list), true},
        {id(0.5, list), id(0.6, list), false},
        {id(0.5, list), id(0.5, {"com.example.b", "com.example.a"}), false},
        {id(0.5, list), id(0.5, {"com.example.a", "com.example.b", "com.example.b"}), false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].a == rows[i].b, rows[i].equal) << i;
        if (rows[i].equal) {
            EXPECT_EQ(std::hash<AgentPlannerComponentIdentity>{}(rows[i].a),
                      std::hash<AgentPlannerComponentIdentity>{}(rows[i].b))
                << i;
        }
    }

    // The planner is compared in its validated form.
    VLMPlannerConfiguration blank = planner;
    blank.systemPrompt = "   ";
    EXPECT_EQ(AgentPlannerComponentIdentity(blank, 0.5, list), AgentPlannerComponentIdentity(planner, 0.5, list));
    VLMPlannerConfiguration other = planner;
    other.maxTokens = 512;
    EXPECT_NE(AgentPlannerComponentIdentity(other, 0.5, list), AgentPlannerComponentIdentity(planner, 0.5, list));
}

TEST(ComponentIdentities, ZeroAndNegativeZeroAreOneKey) {
    SpeechToTextConfiguration a = SpeechToTextConfiguration::defaultValue();
    a.minimumKeyTime = 0.0;
    SpeechToTextConfiguration b = a;
    b.minimumKeyTime = -0.0;
    const DictationHotKeyIdentity ia(a), ib(b);
    EXPECT_EQ(ia, ib);
    std::unordered_set<DictationHotKeyIdentity> set{ia, ib};
    EXPECT_EQ(set.size(), 1u);
}

}  // namespace
using namespace appmodel_ComponentIdentityTests;
}  // namespace quorlane
