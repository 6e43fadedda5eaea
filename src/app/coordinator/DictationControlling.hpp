#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/core/DictationAtQuit.hpp"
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
    // As the quit begins: the take under way gets up to `bound` to land while the event loop goes
    // on, and `settled` is told once what became of it (at once when none is under way, or with a
    // bound of zero). The runtime stops taking presses at once; a shutdown() meanwhile leaves the
    // take to this bound. By default nothing is ever under way.
    virtual void finishTakeAtQuit(std::chrono::milliseconds bound, std::function<void(DictationAtQuit)> settled) {
        (void)bound;
        settled(DictationAtQuit::nothingLost);
    }
    // The speech engines whose models are on disk, and the dictation language; re-syncs the
    // engines when either changed.
    virtual void updateAvailableSpeechBackends(const std::set<SpeechToTextBackend>& backends,
                                               const std::optional<std::string>& language) = 0;
};

}  // namespace quorlane
