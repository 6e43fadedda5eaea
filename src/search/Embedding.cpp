/*
 * Embeds a batch by calling the single-text embed() in turn, adding one vector per text even after
 * a stop so that indexes still match.
 */
#include "search/Embedding.hpp"

namespace quorlane {

std::vector<std::vector<float>> Embedding::embed(const std::vector<std::string>& texts, std::stop_token stop) {
    std::vector<std::vector<float>> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        if (stop.stop_requested()) out.emplace_back();
        else out.push_back(embed(text, stop));
    }
    return out;
}

}  // namespace quorlane
