#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "search/Embedding.hpp"

namespace quorlane {

// The program's own sentence embedding: folded word tokens and their character trigrams are
// hashed into a fixed number of signed buckets and the vector is normalised to unit length.
// Nothing to download; texts that share words or word pieces point the same way. Stateless and
// safe to call from several threads.
class HashedNgramEmbedding final : public Embedding {
public:
    static constexpr std::int64_t defaultDimensions = 128;

    explicit HashedNgramEmbedding(std::int64_t dimensions = defaultDimensions);

    std::int64_t dimensions() const override { return dimensions_; }
    // Empty for a text that is blank after trimming; zeros for a text without any word.
    std::vector<float> embed(const std::string& text, std::stop_token stop) override;
    using Embedding::embed;

private:
    std::int64_t dimensions_;
};

}  // namespace quorlane
