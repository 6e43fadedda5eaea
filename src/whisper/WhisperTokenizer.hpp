#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Whisper's token ids and byte-level decoding: ordinary tokens are the file's byte strings, the
// special tokens follow them (end of text, start of transcript, one per language, the task
// tokens, no-speech, no-timestamps) and the timestamp tokens fill the rest of the vocabulary.
class WhisperTokenizer {
public:
    WhisperTokenizer(std::vector<std::string> vocabulary, int vocabularySize);

    // The language codes in the order of their tokens.
    static std::span<const std::string_view> languageCodes();

    bool isMultilingual() const { return multilingual_; }
    int endOfText() const { return endOfText_; }
    int startOfTranscript() const { return endOfText_ + 1; }
    int translate() const { return timestampBegin_ - 6; }
    int transcribe() const { return timestampBegin_ - 5; }
    int startOfPrevious() const { return timestampBegin_ - 3; }
    int noSpeech() const { return timestampBegin_ - 2; }
    int noTimestamps() const { return timestampBegin_ - 1; }
    int timestampBegin() const { return timestampBegin_; }
    // The languages this model has tokens for (none for an English-only model).
    int languageCount() const;
    std::optional<int> languageToken(std::string_view code) const;
    std::optional<std::string_view> languageOf(int token) const;
    bool isSpecial(int token) const { return token >= endOfText_; }
    // The id of the token whose bytes are exactly `bytes`.
    std::optional<int> tokenFor(std::string_view bytes) const;

    // The ordinary tokens' bytes joined, ill-formed UTF-8 replaced; special tokens are skipped.
    std::string decode(std::span<const int> tokens) const;

private:
    std::vector<std::string> vocabulary_;
    bool multilingual_ = true;
    int endOfText_ = 0;
    int timestampBegin_ = 0;
};

}  // namespace quorlane
