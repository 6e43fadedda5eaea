#pragma once

#include <optional>

#include "app/features/SpeechFeatureContext.hpp"
#include "appmodel/FeatureDescriptor.hpp"

namespace quorlane {

// The dictation feature's entry for the feature host: builds the dictation runtime from the
// feature context on every start and connects its reports to the application.
namespace SpeechFeature {

FeatureDescriptor descriptor(const SpeechFeatureContext& context);

// Test builds let the end-to-end tests shorten the engines' preparation limits, so a take (or a
// reprocessing) whose transfer outlasts them stays short ("QUORLANE_TEST_PREPARATION_SECONDS",
// with the test hooks on). None otherwise.
std::optional<double> testPreparationLimit();

}  // namespace SpeechFeature

}  // namespace quorlane
