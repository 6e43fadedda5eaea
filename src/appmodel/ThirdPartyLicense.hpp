#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorlane {

// One open-source package the application acknowledges.
struct ThirdPartyLicense {
    std::string name;
    std::string license;
    std::string url;

    bool operator==(const ThirdPartyLicense&) const = default;
};

// The acknowledgement rows, by the role the package plays.
namespace ThirdPartyLicenseCatalog {

const ThirdPartyLicense& speechEngine();         // runtime for Whisper models
const ThirdPartyLicense& speechDiarizer();       // runtime for Parakeet and Nemotron models
const ThirdPartyLicense& inferenceRuntime();     // on-device language-model runtime
const ThirdPartyLicense& inferenceHub();         // model-hub client
const ThirdPartyLicense& inferenceTokenizers();  // tokenizer library

// speechEngine, speechDiarizer.
const std::vector<ThirdPartyLicense>& asr();
// inferenceRuntime, inferenceHub, inferenceTokenizers.
const std::vector<ThirdPartyLicense>& onDeviceInference();

}  // namespace ThirdPartyLicenseCatalog

}  // namespace quorlane

template <>
struct std::hash<quorlane::ThirdPartyLicense> {
    std::size_t operator()(const quorlane::ThirdPartyLicense& row) const noexcept;
};
