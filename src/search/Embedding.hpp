#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace quorlane {

// Turns text into vectors. None of the operations fails: an empty vector means "no embedding".
// Must tolerate concurrent calls.
class Embedding {
public:
    virtual ~Embedding() = default;

    // Length of the vectors returned; 0 when no embedding is available.
    virtual std::int64_t dimensions() const = 0;
    virtual std::vector<float> embed(const std::string& text, std::stop_token stop) = 0;
    // One vector per text, in order. The default embeds one text after the other, never in
    // parallel; once `stop` is requested the remaining texts get empty vectors without a call.
    virtual std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, std::stop_token stop);
};

}  // namespace quorlane
