#pragma once

#include <functional>
#include <vector>

#include "app/features/SpeechFeatureContext.hpp"
#include "app/search/SearchFeatureContext.hpp"
#include "appmodel/FeatureDescriptor.hpp"

namespace quorlane {

// Everything the application hands to the feature descriptors, one context per feature: each
// feature's folder sees only its own.
struct AppFeatureContext {
    SpeechFeatureContext speech;
    SearchFeatureContext search;
};

// What the build carries, chosen by the process entry: the descriptors of the features it runs,
// in the order the feature host starts them. Called once, on the main thread.
using FeatureProvider = std::function<std::vector<FeatureDescriptor>(const AppFeatureContext& context)>;

}  // namespace quorlane
