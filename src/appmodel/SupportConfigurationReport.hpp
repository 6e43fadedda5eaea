#pragma once

#include <map>
#include <string>

#include "appmodel/Permission.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// The "Feature configuration" section of the support report: switches, modes and numbers only.
// It is pasted into support requests, so it never prints a profile name or target, language
// code, endpoint address, key, model id, prompt, device or error text.
struct SupportConfigurationReport {
    // A permission missing from `permissions` prints as unknown; only the engines present in
    // `modelStates` get a line. Lines joined by line feeds, none after the last. Pure.
    static std::string make(const Configuration& configuration, const std::map<Permission, bool>& permissions,
                            const std::map<SpeechToTextBackend, ModelStatus>& modelStates);
};

}  // namespace quorlane
