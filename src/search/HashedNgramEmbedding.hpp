#pragma once

#include <cstdint>
#include <utility>
#include <stop_token>
#include <string>
#include <vector>

#include "search/Embedding.hpp"

namespace quorlane {

// The program's own sentence embedding: folded word tokens, neighbouring words written as one, and
// the words' character trigrams are hashed into a fixed number of signed buckets, each distinct
// feature once, and the vector is normalised to unit length. Nothing to download; texts that share
// words or word pieces point the same way, and texts that share none stay near zero (chance
// collisions of features shrink as the dimension grows; 512 keeps ranking a thousand windows within
// a few milliseconds). Stateless and safe to call from several threads.
class HashedNgramEmbedding final : public Embedding {
public:
    static constexpr std::int64_t defaultDimensions = 512;

    explicit HashedNgramEmbedding(std::int64_t dimensions = defaultDimensions);

    std::int64_t dimensions() const override { return dimensions_; }
    // Empty for a text that is blank after trimming; zeros for a text without any word.
    std::vector<float> embed(const std::string& text, std::stop_token stop) override;
    using Embedding::embed;

private:
    std::int64_t dimensions_;
};

}  // namespace quorlane
