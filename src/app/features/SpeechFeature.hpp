#pragma once

#include "app/features/SpeechFeatureContext.hpp"
#include "appmodel/FeatureDescriptor.hpp"

namespace quorlane {

// The dictation feature's entry for the feature host: builds the dictation runtime from the
// feature context on every start and connects its reports to the application.
namespace SpeechFeature {

FeatureDescriptor descriptor(const SpeechFeatureContext& context);

}  // namespace SpeechFeature

}  // namespace quorlane
