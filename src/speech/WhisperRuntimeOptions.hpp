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

// The Hub repository of the default Whisper models; its variants are stored below
// <models directory>/models/<organisation>/<repository>.
inline constexpr std::string_view defaultModelRepository = "argmaxinc/whisperkit-coreml";
// The bundles that make a folder a Whisper model folder.
inline constexpr std::string_view modelBundles[] = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                                    "TextDecoder.mlmodelc"};

// The Whisper language code of a configured language: trimmed and lower-cased, the first piece
// before "-" or "_" ("en-US" gives "en"); none for no language, a blank one, "auto" or one made
// only of separators.
std::optional<std::string> whisperLanguageCode(const std::optional<std::string>& language);

// The model folder to use for a model text: the text itself when it is the path of a model
// folder; otherwise the one variant folder below the repository folder of `baseDirectory` whose
// name contains the text (ignoring case), or among several the one whose name also contains
// "openai". None when there is no such single folder or the repository folder cannot be listed.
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
