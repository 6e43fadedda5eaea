#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "search/EmbeddingView.hpp"

namespace quorlane {

// Cuts a recognised text into pieces of one kind.
class ChunkStrategy {
public:
    virtual ~ChunkStrategy() = default;
    virtual EmbeddingView::Kind kind() const = 0;
    virtual std::vector<std::string> split(std::string_view text) const = 0;
};

// The text itself, unchanged, as the only piece.
class WholeTextStrategy final : public ChunkStrategy {
public:
    EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::fullText; }
    std::vector<std::string> split(std::string_view text) const override;
};

// Pieces between blank lines ("\n\n"), each trimmed; empty pieces kept.
class ParagraphStrategy final : public ChunkStrategy {
public:
    EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::paragraph; }
    std::vector<std::string> split(std::string_view text) const override;
};

// Sentences closed after ".", "!", "?" or a line feed (terminator kept), each trimmed; empty
// ones kept. Characters compare whole, so "…" and CR LF end nothing.
class SentenceStrategy final : public ChunkStrategy {
public:
    EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::sentence; }
    std::vector<std::string> split(std::string_view text) const override;
};

}  // namespace quorlane
