// The process entry: the one place that decides what this build carries.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/AppLaunch.hpp"
#include "kit/inference/InferenceTransport.hpp"
#include "kit/stt/NoTranscriber.hpp"

namespace {

// The speech engines are not in the tree yet: every backend gets an engine that never prepares,
// so dictation reports its model as unavailable instead of failing.
std::shared_ptr<quorlane::Transcribing> makeTranscriber(quorlane::SpeechToTextBackend backend,
                                                        const quorlane::APIEndpointConfig&,
                                                        const std::optional<std::string>&) {
    return std::make_shared<quorlane::NoTranscriber>(backend);
}

// The features this build runs, in the order the feature host starts them. None has a runtime in
// the tree yet; the window manager is not a feature (the state machine drives it).
std::vector<quorlane::FeatureDescriptor> features(const quorlane::AppFeatureContext&) { return {}; }

}  // namespace

int main(int argc, char** argv) {
    return quorlane::AppLaunch::run(argc, argv, quorlane::noInferenceTransport, makeTranscriber, features);
}
