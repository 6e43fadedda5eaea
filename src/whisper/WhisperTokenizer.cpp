/*
 * Converts between token ids, language codes and byte strings by arithmetic on two anchors set at
 * construction: the end-of-text id and the first timestamp id. Language ids count up from the
 * first anchor and the task tokens count down from the second, so the gap between them tells how
 * many languages the model has. No method changes this state afterwards.
 */
#include "whisper/WhisperTokenizer.hpp"

#include <algorithm>
#include <array>

#include "base/Text.hpp"

namespace quorlane {

namespace {

// A code's index is its token's offset from the first language token, so the order must stay as it
// is. Models with fewer languages use a prefix of the list.
constexpr std::array<std::string_view, 100> whisperLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// The 30 s window holds 1501 timestamps, 0.00 to 30.00 s.
constexpr int timestampCount = 1501;
// Multilingual vocabularies have one more ordinary token than the English-only ones.
constexpr int multilingualVocabularySize = 51865;

}  // namespace

// A size of 51865 gives end of text 50257 and first timestamp 51865 - 1501 = 50364; 51864 gives
// 50256 and 50363.
WhisperTokenizer::WhisperTokenizer(std::vector<std::string> vocabulary, int vocabularySize)
    : vocabulary_(std::move(vocabulary)),
      multilingual_(vocabularySize >= multilingualVocabularySize),
      endOfText_(multilingual_ ? 50257 : 50256),
      timestampBegin_(vocabularySize - timestampCount) {}

std::span<const std::string_view> WhisperTokenizer::languageCodes() { return whisperLanguages; }

int WhisperTokenizer::languageCount() const {
    if (!multilingual_) return 0;
    // For size 51865 this is 50358 - 50258 - 1 = 99, which leaves out "yue"; the clamp keeps odd
    // sizes within the array.
    return std::clamp(translate() - startOfTranscript() - 1, 0, static_cast<int>(whisperLanguages.size()));
}

std::optional<int> WhisperTokenizer::languageToken(std::string_view code) const {
    const auto count = static_cast<std::size_t>(languageCount());
    const auto found = std::find(whisperLanguages.begin(), whisperLanguages.begin() + static_cast<std::ptrdiff_t>(count), code);
    if (found == whisperLanguages.begin() + static_cast<std::ptrdiff_t>(count)) return std::nullopt;
    return startOfTranscript() + 1 + static_cast<int>(found - whisperLanguages.begin());
}

std::optional<std::string_view> WhisperTokenizer::languageOf(int token) const {
    const int index = token - startOfTranscript() - 1;
    if (index < 0 || index >= languageCount()) return std::nullopt;
    return whisperLanguages[static_cast<std::size_t>(index)];
}

// A linear scan over the vocabulary; among duplicates the lowest id wins.
std::optional<int> WhisperTokenizer::tokenFor(std::string_view bytes) const {
    const auto found = std::find(vocabulary_.begin(), vocabulary_.end(), bytes);
    if (found == vocabulary_.end()) return std::nullopt;
    return static_cast<int>(found - vocabulary_.begin());
}

std::string WhisperTokenizer::decode(std::span<const int> tokens) const {
    std::string bytes;
    for (const int token : tokens)
        if (token >= 0 && token < endOfText_ && static_cast<std::size_t>(token) < vocabulary_.size())
            bytes += vocabulary_[static_cast<std::size_t>(token)];
    // Repair waits until all bytes are joined, because one UTF-8 character may be split across
    // tokens.
    return Text::sanitizeUtf8(bytes);
}

}  // namespace quorlane
