#include "appmodel/ThirdPartyLicense.hpp"

#include "base/Hashing.hpp"

namespace quorlane::ThirdPartyLicenseCatalog {

const ThirdPartyLicense& speechEngine() {
    static const ThirdPartyLicense row{"whisper.cpp", "MIT", "https://github.com/ggml-org/whisper.cpp"};
    return row;
}

const ThirdPartyLicense& speechDiarizer() {
    static const ThirdPartyLicense row{"sherpa-onnx", "Apache-2.0", "https://github.com/k2-fsa/sherpa-onnx"};
    return row;
}

const ThirdPartyLicense& inferenceRuntime() {
    static const ThirdPartyLicense row{"llama.cpp", "MIT", "https://github.com/ggml-org/llama.cpp"};
    return row;
}

const ThirdPartyLicense& inferenceHub() {
    static const ThirdPartyLicense row{"huggingface_hub", "Apache-2.0", "https://github.com/huggingface/huggingface_hub"};
    return row;
}

const ThirdPartyLicense& inferenceTokenizers() {
    static const ThirdPartyLicense row{"tokenizers", "Apache-2.0", "https://github.com/huggingface/tokenizers"};
    return row;
}

const std::vector<ThirdPartyLicense>& asr() {
    static const std::vector<ThirdPartyLicense> rows{speechEngine(), speechDiarizer()};
    return rows;
}

const std::vector<ThirdPartyLicense>& onDeviceInference() {
    static const std::vector<ThirdPartyLicense> rows{inferenceRuntime(), inferenceHub(), inferenceTokenizers()};
    return rows;
}

}  // namespace quorlane::ThirdPartyLicenseCatalog

std::size_t std::hash<quorlane::ThirdPartyLicense>::operator()(const quorlane::ThirdPartyLicense& row) const noexcept {
    const std::hash<std::string> h;
    std::size_t seed = h(row.name);
    quorlane::hashCombine(seed, h(row.license));
    quorlane::hashCombine(seed, h(row.url));
    return seed;
}
