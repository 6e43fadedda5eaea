#pragma once

#include <map>
#include <set>
#include <string>

#include "appmodel/AppViewState.hpp"
#include "appmodel/FeatureID.hpp"
#include "appmodel/FeatureRunState.hpp"
#include "appmodel/Permission.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// Everything the status-item menu shows, handed over whole on every render.
struct MenuRenderState {
    AppViewState viewState;
    bool startsAtLogin = false;
    std::string version;
    std::string displayName;
    std::map<FeatureID, ModelStatus> modelStatuses;         // model of each feature
    std::map<FeatureID, PermissionSet> missingPermissions;  // speechToText, windowSearch, agent
    // What each speech engine's row shows (downloading, failed, ready, not downloaded; absent while
    // unknown) and the engines whose models are on disk (SttModelStatusBoard).
    std::map<SpeechToTextBackend, ModelStatus> sttEngineStatuses;
    std::set<SpeechToTextBackend> sttDownloadedBackends;
    std::map<FeatureID, FeatureRunState> featureRunStates;  // one per registered feature
    std::set<FeatureID> registeredFeatures;
    bool soundServerMissing = false;  // the microphone row says so

    bool operator==(const MenuRenderState&) const = default;
};

// The status-item menu as the application coordinator drives it. Called on the main thread after
// every event; brings the status item and every menu item in line with the state and never calls
// back into the coordinator.
class MenuRendering {
public:
    virtual ~MenuRendering() = default;
    virtual void render(const MenuRenderState& state) = 0;
};

}  // namespace quorlane
