// The process entry: the one place that decides what this build carries.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/SpeechFeature.hpp"
#include "app/search/SearchFeature.hpp"
#include "app/shell/AppLaunch.hpp"
#include "base/LaunchEnvironment.hpp"
#include "inference/InferenceTransport.hpp"
#include "speech/STTFactory.hpp"

namespace {

// The features this build runs, in the order the feature host starts them; the window manager is
// not a feature (the state machine drives it).
std::vector<quorlane::FeatureDescriptor> features(const quorlane::AppFeatureContext& context) {
    return {quorlane::SpeechFeature::descriptor(context.speech), quorlane::SearchFeature::descriptor(context.search)};
}

}  // namespace

int main(int argc, char** argv) {
    // Before the launch changes its own environment: what the program starts gets the person's.
    quorlane::LaunchEnvironment::capture();
    return quorlane::AppLaunch::run(argc, argv, quorlane::noInferenceTransport, quorlane::STTFactory::factory(), features);
}
