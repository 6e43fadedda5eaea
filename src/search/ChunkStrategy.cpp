/*
 * Cuts recognised text whole, by paragraph or by sentence, without filtering, so the caller has to
 * drop blank or short pieces.
 */
#include "search/ChunkStrategy.hpp"

#include "search/SearchText.hpp"

namespace quorlane {

std::vector<std::string> WholeTextStrategy::split(std::string_view text) const {
    return {std::string(text)};
}

std::vector<std::string> ParagraphStrategy::split(std::string_view text) const {
    auto pieces = SearchText::split(text, "\n\n");
    for (auto& piece : pieces) piece = SearchText::trim(piece);
    return pieces;
}

std::vector<std::string> SentenceStrategy::split(std::string_view text) const {
    std::vector<std::string> sentences;
    std::string current;
    // "Wait... ok" gives "Wait.", ".", "." and "ok", as each full stop closes a piece of its own.
    SearchText::forEachCharacter(text, [&](std::string_view character) {
        current += character;
        if (character == "." || character == "!" || character == "?" || character == "\n") {
            sentences.push_back(SearchText::trim(current));
            current.clear();
        }
    });
    // Text after the last terminator would be lost without this.
    if (!current.empty()) sentences.push_back(SearchText::trim(current));
    return sentences;
}

}  // namespace quorlane
