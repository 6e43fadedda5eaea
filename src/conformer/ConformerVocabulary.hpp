#pragma once

#include <span>
#include <string>
#include <vector>

namespace quorlane {

// Turns token ids into text from the file's SentencePiece pieces alone: "▁" is a space, the
// leading spaces go, control pieces shaped <…> are skipped and <0xNN> pieces are raw bytes.
class ConformerVocabulary {
public:
    explicit ConformerVocabulary(std::vector<std::string> pieces);

    std::string text(std::span<const int> tokens) const;
    // The text one token adds (with "▁" as a space; nothing for control pieces).
    std::string piece(int token) const;
    std::size_t size() const { return pieces_.size(); }

private:
    std::vector<std::string> pieces_;
};

}  // namespace quorlane
