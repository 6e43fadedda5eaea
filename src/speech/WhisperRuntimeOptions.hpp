#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "speech/WhisperRuntime.hpp"

namespace quorlane {

// What the Whisper engine and its matrix benchmark share: the language code, model discovery on
// disk and the production settings.
namespace WhisperRuntimeOptions {

// The Hub repository of the default Whisper models (ggml-format weights, one file per variant);
// its files are stored in <models directory>/models/<organisation>/<repository>.
inline constexpr std::string_view defaultModelRepository = "ggerganov/whisper.cpp";

// The weights file of a model variant: "ggml-" + the variant, lower-cased, + ".bin".
std::string modelFileName(std::string_view model);
// Whether a folder holds a weights file ("ggml-*.bin"); with a model, that model's file.
bool isWhisperModelFolder(const std::filesystem::path& folder, std::optional<std::string_view> model = std::nullopt);

// The Whisper language code of a configured language: trimmed and lower-cased, the first piece
// before "-" or "_" ("en-US" gives "en"); none for no language, a blank one, "auto" or one made
// only of separators.
std::optional<std::string> whisperLanguageCode(const std::optional<std::string>& language);

// The model folder to use for a model text: the text itself when it is the path of a folder with
// a weights file; otherwise the repository folder of `baseDirectory` when it holds the model's
// weights file. None when neither holds one.
std::optional<std::string> localModelFolder(const std::string& model, const std::filesystem::path& baseDirectory);

// Where the variants of the default repository lie below a models directory.
std::filesystem::path repositoryFolder(const std::filesystem::path& baseDirectory);

// The engine's compute split: mel spectrogram on CPU and GPU, encoder and decoder on CPU and the
// neural engine.
WhisperComputeOptions productionComputeOptions();
// The engine's decoding options for every transcription.
WhisperDecodingOptions dictationDecodingOptions(const std::optional<std::string>& languageCode, int maximumTokenContext);

}  // namespace WhisperRuntimeOptions

}  // namespace quorlane
