/*
 * Chains front end, encoder and decoder for one utterance, all sharing one model, with encoder and
 * decoder on one pool.
 */
#include "conformer/NemotronStream.hpp"

namespace quorlane {

NemotronStream::NemotronStream(std::shared_ptr<const NemotronModel> model, int rightContext, unsigned threads)
    : model_(std::move(model)),
      rightContext_(rightContext),
      pool_(threads > 0 ? threads : ComputePool::usableCores(), "q.conformer"),
      frontEnd_(model_),
      encoder_(model_, rightContext, pool_),
      decoder_(model_, pool_) {}

bool NemotronStream::append(std::span<const float> samples) {
    const auto mel = frontEnd_.append(samples);
    if (mel.empty()) return false;
    return decoder_.decode(encoder_.push(mel));
}

std::string NemotronStream::finish() {
    const auto mel = frontEnd_.finish();
    // The last mel frames may still fill whole chunks, so `push` comes before `flush`, which
    // encodes what is left. Empty results decode to nothing.
    decoder_.decode(encoder_.push(mel));
    decoder_.decode(encoder_.flush());
    return decoder_.text();
}

void NemotronStream::warmUp() {
    decoder_.warmUp();
    // Two whole chunks and the analysis window's reach beyond them, so the encoder runs twice.
    const std::vector<float> silence(2 * 8 * static_cast<std::size_t>(rightContext_ + 1) * 160 + 400, 0.0f);
    // With a right context of 6 the encoder needs 49 mel frames for its first chunk and 105 for
    // its second. The reset then drops all stream state, so a warm-up in mid-utterance would lose
    // it.
    append(silence);
    reset();
}

void NemotronStream::reset() {
    frontEnd_.reset();
    encoder_.reset();
    decoder_.reset();
}

}  // namespace quorlane
