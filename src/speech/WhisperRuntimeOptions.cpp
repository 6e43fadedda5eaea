/*
 * Turns user-facing model names and language settings into the file names, folders and options a
 * Whisper pipeline is configured with. localModelFolder builds on the other path helpers, and the
 * functions keep no state, so they can be called in any order.
 */
#include "speech/WhisperRuntimeOptions.hpp"

#include <algorithm>
#include <system_error>

#include "base/Text.hpp"

namespace quorlane::WhisperRuntimeOptions {

namespace fs = std::filesystem;

// " Base.EN " gives ggml-base.en.bin; on a case-sensitive file system the file itself must be in
// lower case.
std::string modelFileName(std::string_view model) {
    return "ggml-" + Text::lowercased(Text::trimWhitespaceAndNewlines(std::string(model))) + ".bin";
}

// With a model only its own file counts, without one any ggml-*.bin does. The error_code overloads
// make an unreadable folder answer false instead of throwing.
bool isWhisperModelFolder(const fs::path& folder, std::optional<std::string_view> model) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    if (model) return fs::is_regular_file(folder / modelFileName(*model), error);
    fs::directory_iterator it(folder, error);
    if (error) return false;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return false;
        const auto name = it->path().filename().string();
        if (name.starts_with("ggml-") && name.ends_with(".bin") && it->is_regular_file(error)) return true;
    }
    return false;
}

// Keeps the first non-empty part: en_US becomes en-us, then en.
std::optional<std::string> whisperLanguageCode(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    const auto text = Text::lowercased(Text::trimWhitespaceAndNewlines(*language));
    if (text.empty() || text == "auto") return std::nullopt;
    std::string normalized = text;
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    for (const auto& piece : Text::split(normalized, "-"))
        if (!piece.empty()) return piece;
    return std::nullopt;
}

fs::path repositoryFolder(const fs::path& baseDirectory) {
    const std::string_view repository = defaultModelRepository;
    const auto slash = repository.find('/');
    return baseDirectory / "models" / std::string(repository.substr(0, slash)) / std::string(repository.substr(slash + 1));
}

// A folder path is tried before a model name. Named models share one repository folder, so the
// result alone does not tell which model was meant.
std::optional<std::string> localModelFolder(const std::string& model, const fs::path& baseDirectory) {
    const auto trimmed = Text::trimWhitespaceAndNewlines(model);
    if (trimmed.empty()) return std::nullopt;
    if (isWhisperModelFolder(fs::path(trimmed))) return trimmed;
    const auto repository = repositoryFolder(baseDirectory);
    if (isWhisperModelFolder(repository, trimmed)) return repository.string();
    return std::nullopt;
}

WhisperComputeOptions productionComputeOptions() {
    return {WhisperComputeUnits::cpuAndGPU, WhisperComputeUnits::cpuAndNeuralEngine,
            WhisperComputeUnits::cpuAndNeuralEngine};
}

// All other options keep the defaults of WhisperDecodingOptions, so changing those changes
// dictation too.
WhisperDecodingOptions dictationDecodingOptions(const std::optional<std::string>& languageCode, int maximumTokenContext) {
    WhisperDecodingOptions options;
    options.language = languageCode;
    options.sampleLength = maximumTokenContext;
    return options;
}

}  // namespace quorlane::WhisperRuntimeOptions
