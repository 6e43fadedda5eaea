#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/Hashing.hpp"
#include "search/EmbeddingView.hpp"

namespace quorlane {

// One text of a window that is to be embedded, with the kind of text it came from.
struct Chunk {
    EmbeddingView::Kind kind = EmbeddingView::Kind::fullText;
    std::string text;

    bool operator==(const Chunk&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::Chunk> {
    std::size_t operator()(const quorlane::Chunk& value) const noexcept {
        std::size_t seed = std::hash<std::string>{}(value.text);
        quorlane::hashCombine(seed, static_cast<std::size_t>(value.kind));
        return seed;
    }
};
