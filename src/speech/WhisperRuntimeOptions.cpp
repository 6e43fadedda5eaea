#include "speech/WhisperRuntimeOptions.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/Text.hpp"

namespace quorlane::WhisperRuntimeOptions {

namespace fs = std::filesystem;

namespace {

bool isWhisperModelFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    for (const auto bundle : modelBundles)
        if (!fs::exists(folder / bundle, error)) return false;
    return true;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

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

std::optional<std::string> localModelFolder(const std::string& model, const fs::path& baseDirectory) {
    const auto trimmed = Text::trimWhitespaceAndNewlines(model);
    if (trimmed.empty()) return std::nullopt;
    if (isWhisperModelFolder(fs::path(trimmed))) return trimmed;

    std::vector<fs::path> children;
    std::error_code error;
    fs::directory_iterator it(repositoryFolder(baseDirectory), error);
    if (error) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        children.push_back(it->path());
    }
    std::sort(children.begin(), children.end());

    const auto wanted = Text::lowercased(trimmed);
    std::vector<fs::path> candidates;
    for (const auto& child : children) {
        if (contains(Text::lowercased(child.filename().string()), wanted) && isWhisperModelFolder(child))
            candidates.push_back(child);
    }
    if (candidates.size() == 1) return candidates.front().string();
    std::vector<fs::path> official;
    for (const auto& candidate : candidates)
        if (contains(Text::lowercased(candidate.filename().string()), "openai")) official.push_back(candidate);
    if (official.size() == 1) return official.front().string();
    return std::nullopt;
}

WhisperComputeOptions productionComputeOptions() {
    return {WhisperComputeUnits::cpuAndGPU, WhisperComputeUnits::cpuAndNeuralEngine,
            WhisperComputeUnits::cpuAndNeuralEngine};
}

WhisperDecodingOptions dictationDecodingOptions(const std::optional<std::string>& languageCode, int maximumTokenContext) {
    WhisperDecodingOptions options;
    options.language = languageCode;
    options.sampleLength = maximumTokenContext;
    return options;
}

}  // namespace quorlane::WhisperRuntimeOptions
