#pragma once

#include <optional>
#include <set>
#include <string>

#include "appmodel/FeatureRuntime.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// The dictation runtime as the coordinator reaches it: host.runtime(speechToText) cast to this
// interface. Every call returns at once; the runtime works on its own queue.
class DictationControlling : public FeatureRuntime {
public:
    // Cancels the current take, or a pending start, whose target application has this identity.
    virtual void cancelPracticeTake(const std::string& targetApplicationIdentity) = 0;
    // Models were downloaded or deleted: re-sync the engines with the speech settings.
    virtual void modelsDidChange() = 0;
    // Ends the take under way, whatever it is doing; by default nothing.
    virtual void cancelCurrentTake() {}
    // The speech engines whose models are on disk, and the dictation language; re-syncs the
    // engines when either changed.
    virtual void updateAvailableSpeechBackends(const std::set<SpeechToTextBackend>& backends,
                                               const std::optional<std::string>& language) = 0;
};

}  // namespace quorlane
