#include "conformer/NemotronGreedyDecoder.hpp"

#include <algorithm>
#include <cmath>

#include "conformer/NemotronKernels.hpp"

namespace quorlane {

NemotronGreedyDecoder::NemotronGreedyDecoder(std::shared_ptr<const NemotronModel> model, ComputePool& pool)
    : model_(std::move(model)), pool_(pool) {
    reset();
}

void NemotronGreedyDecoder::reset() {
    const auto hidden = static_cast<std::size_t>(model_->hyper.predictorHidden);
    hidden_.assign(model_->lstm.size(), std::vector<float>(hidden, 0.0f));
    cell_.assign(model_->lstm.size(), std::vector<float>(hidden, 0.0f));
    tokens_.clear();
    // The start symbol is the blank, whose embedding is zero.
    const std::vector<float> start(hidden, 0.0f);
    step(start.data());
}

void NemotronGreedyDecoder::step(const float* input) {
    namespace k = NemotronKernels;
    const auto hidden = static_cast<std::size_t>(model_->hyper.predictorHidden);
    std::vector<float> x(input, input + hidden), fromInput(4 * hidden), fromHidden(4 * hidden);
    for (std::size_t l = 0; l < model_->lstm.size(); ++l) {
        const auto& w = model_->lstm[l];
        k::multiply(pool_, x.data(), 1, w.inputWeights, fromInput.data(), w.inputBias);
        k::multiply(pool_, hidden_[l].data(), 1, w.hiddenWeights, fromHidden.data(), w.hiddenBias);
        // Gates in the order input, forget, cell candidate, output.
        for (std::size_t i = 0; i < hidden; ++i) {
            const float in = k::sigmoid(fromInput[i] + fromHidden[i]);
            const float forget = k::sigmoid(fromInput[hidden + i] + fromHidden[hidden + i]);
            const float candidate = std::tanh(fromInput[2 * hidden + i] + fromHidden[2 * hidden + i]);
            const float out = k::sigmoid(fromInput[3 * hidden + i] + fromHidden[3 * hidden + i]);
            cell_[l][i] = forget * cell_[l][i] + in * candidate;
            hidden_[l][i] = out * std::tanh(cell_[l][i]);
        }
        x = hidden_[l];
    }
    predicted_.resize(static_cast<std::size_t>(model_->hyper.jointWidth));
    k::multiply(pool_, x.data(), 1, model_->jointPredictor, predicted_.data(), model_->jointPredictorBias);
}

bool NemotronGreedyDecoder::decode(std::span<const float> frames) {
    namespace k = NemotronKernels;
    const auto& h = model_->hyper;
    const auto d = static_cast<std::size_t>(h.dModel);
    const auto joint = static_cast<std::size_t>(h.jointWidth);
    const auto vocabulary = static_cast<std::size_t>(h.vocabularySize);
    const std::size_t count = frames.size() / d;
    if (count == 0) return false;
    std::vector<float> encoded(count * joint);
    k::multiply(pool_, frames.data(), count, model_->jointEncoder, encoded.data(), model_->jointEncoderBias);
    std::vector<float> z(joint), logits(vocabulary);
    const std::size_t before = tokens_.size();
    for (std::size_t t = 0; t < count; ++t) {
        for (int emitted = 0; emitted < h.maxSymbolsPerStep; ++emitted) {
            for (std::size_t i = 0; i < joint; ++i) z[i] = std::max(encoded[t * joint + i] + predicted_[i], 0.0f);
            k::multiply(pool_, z.data(), 1, model_->jointOutput, logits.data(), model_->jointOutputBias);
            const auto best = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
            if (best == h.blank) break;
            tokens_.push_back(best);
            step(model_->embedding.data() + static_cast<std::size_t>(best) * static_cast<std::size_t>(h.predictorHidden));
        }
    }
    return tokens_.size() != before;
}

std::string NemotronGreedyDecoder::text() const { return detokenize(model_->vocabulary, tokens_); }

std::string NemotronGreedyDecoder::detokenize(const std::vector<std::string>& vocabulary, std::span<const int> tokens) {
    static constexpr std::string_view boundary = "\xE2\x96\x81";  // U+2581
    std::string out;
    for (int token : tokens) {
        if (token < 0 || static_cast<std::size_t>(token) >= vocabulary.size()) continue;
        const std::string& piece = vocabulary[static_cast<std::size_t>(token)];
        if (piece.size() == 6 && piece.starts_with("<0x") && piece.ends_with(">")) {
            const auto hex = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            const int high = hex(piece[3]), low = hex(piece[4]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                continue;
            }
        }
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
        for (std::size_t at = 0; at < piece.size();) {
            if (piece.compare(at, boundary.size(), boundary) == 0) {
                out.push_back(' ');
                at += boundary.size();
            } else {
                out.push_back(piece[at++]);
            }
        }
    }
    const auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

}  // namespace quorlane
