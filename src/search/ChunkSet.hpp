#pragma once

#include <cstddef>
#include <vector>

#include "search/Chunk.hpp"

namespace quorlane {

// The chunks of one window, in the order they were created.
struct ChunkSet {
    std::vector<Chunk> chunks;

    bool isEmpty() const { return chunks.empty(); }
    std::size_t count() const { return chunks.size(); }
    auto begin() const { return chunks.begin(); }
    auto end() const { return chunks.end(); }

    bool operator==(const ChunkSet&) const = default;
};

}  // namespace quorlane
