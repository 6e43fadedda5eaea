#pragma once

#include "app/core/AppFeatureContext.hpp"
#include "appmodel/FeatureDescriptor.hpp"

namespace quorlane {

// The dictation feature's entry for the feature host: builds the dictation runtime from the
// feature context on every start and connects its reports to the application.
namespace SpeechFeature {

FeatureDescriptor descriptor(const AppFeatureContext& context);

}  // namespace SpeechFeature

}  // namespace quorlane
