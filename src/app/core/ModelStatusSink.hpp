#pragma once

#include <functional>

#include "appmodel/FeatureID.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// How feature runtimes tell the application about their models: per feature and per speech
// engine. The shell points both callbacks at the coordinator once it exists; callers skip an
// absent callback. Main thread.
struct ModelStatusSink {
    std::function<void(FeatureID, ModelStatus)> forward;
    std::function<void(SpeechToTextBackend, ModelStatus)> forwardSttEngine;
};

}  // namespace quorlane
