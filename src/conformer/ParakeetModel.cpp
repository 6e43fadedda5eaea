/*
 * Turns 16 kHz samples into text: mel features go to the encoder, its frames to the greedy
 * decoder, and the tokens to the vocabulary. Loading refuses weights of the wrong head or encoder
 * kind before it builds the model around them. The stage methods here and the full transcription
 * lock the same mutex, because they share the encoder's, decoder's and model's buffers. That mutex
 * is not recursive, so none of them may call another while holding it.
 */
#include "conformer/ParakeetModel.hpp"

#include <new>

namespace quorlane {

// With `threads` 0 the pool gets the number of usable cores. Only std::bad_alloc is turned into an
// error value while the model is set up; another exception leaves the function.
std::expected<std::shared_ptr<ParakeetModel>, ModelFileError> ParakeetModel::load(const std::filesystem::path& file,
                                                                                  unsigned threads, std::stop_token stop,
                                                                                  ReadDigest* digest) {
    auto weights = ConformerWeights::load(file, std::move(stop), digest);
    if (!weights) return std::unexpected(std::move(weights.error()));
    if (auto accepted = accepts(weights->hyper()); !accepted)
        return std::unexpected(ModelFileError::format(std::move(accepted.error())));
    // Read before the weights are moved from, since the catch block still needs the size.
    const auto bytes = weights->fileSize();
    try {
        return std::make_shared<ParakeetModel>(std::make_unique<ConformerWeights>(std::move(*weights)),
                                               threads > 0 ? threads : ComputePool::usableCores());
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelFileError::resource("not enough memory to set the Parakeet model up", bytes));
    }
}

// The head is checked first, so a model that fails on both counts is reported as not being TDT.
// Either streaming flag alone is enough to refuse.
std::expected<void, std::string> ParakeetModel::accepts(const ConformerHyperParameters& hyper) {
    if (hyper.head != ConformerHyperParameters::Head::tdt) return std::unexpected(std::string("not a TDT model"));
    if (hyper.causal || hyper.chunkedLimited) return std::unexpected(std::string("not an offline model"));
    return {};
}

// The members are built in the order of their declaration: `weights_` must come first because the
// stages read from it, and `predictor_` before `decoder_`, which keeps a reference to it.
ParakeetModel::ParakeetModel(std::unique_ptr<ConformerWeights> weights, unsigned threads)
    : weights_(std::move(weights)),
      mel_(weights_->hyper(), weights_->melFilters()),
      encoder_(*weights_),
      predictor_(weights_->transducer(), weights_->hyper()),
      decoder_(predictor_, weights_->hyper()),
      vocabulary_(weights_->hyper().vocabulary),
      pool_(threads, "q.conformer") {}

std::vector<float> ParakeetModel::subsample(const std::vector<float>& mel) {
    std::lock_guard lock(running_);
    // One frame is `features` values, so with 80 features 8,000 values make 100 frames; an
    // incomplete last frame is not counted.
    const int frames = static_cast<int>(mel.size() / static_cast<std::size_t>(weights_->hyper().features));
    return encoder_.subsample(mel, frames, &pool_);
}

std::expected<std::vector<float>, bool> ParakeetModel::encode(const std::vector<float>& mel, std::stop_token stop) {
    std::lock_guard lock(running_);
    const int frames = static_cast<int>(mel.size() / static_cast<std::size_t>(weights_->hyper().features));
    return encoder_.encode(mel, frames, &pool_, stop);
}

std::expected<TransducerTokens, bool> ParakeetModel::decode(const std::vector<float>& encoder, std::stop_token stop) {
    std::lock_guard lock(running_);
    // Here a row is `dModel` wide, as the input is encoder output and not mel.
    const auto frames = encoder.size() / static_cast<std::size_t>(weights_->hyper().dModel);
    return decoder_.decode(encoder.data(), frames, &pool_, stop);
}

std::expected<ParakeetTranscript, ParakeetFailure> ParakeetModel::transcribe(std::span<const float> samples,
                                                                             std::stop_token stop) {
    std::lock_guard lock(running_);
    const auto& hyper = weights_->hyper();
    mel_.compute(samples, features_);
    const int frames = static_cast<int>(features_.size() / static_cast<std::size_t>(hyper.features));
    // A clip much longer than most would keep hundreds of MB: its buffers go once it is done.
    struct Release {
        ParakeetModel& model;
        // Set above 30 × 16,000 = 480,000 samples; a clip of exactly 30 s is not due.
        bool due;
        // The guard is declared after the lock and so destroyed before it: this runs with the
        // mutex still held, on the empty and cancelled returns too.
        ~Release() {
            if (!due) return;
            model.features_ = {};
            model.encoded_ = {};
            model.encoder_.release();
            model.decoder_.release();
        }
    } release{*this, static_cast<double>(samples.size()) > keptSeconds * 16000};
    // Too little audio for a frame is a success with an empty transcript, and the encoder is not
    // run.
    if (frames == 0) return ParakeetTranscript{};
    if (!encoder_.encode(features_.data(), frames, &pool_, stop, encoded_))
        return std::unexpected(ParakeetFailure::cancelled);
    auto tokens = decoder_.decode(encoded_.data(), encoded_.size() / static_cast<std::size_t>(hyper.dModel), &pool_, stop);
    if (!tokens) return std::unexpected(ParakeetFailure::cancelled);
    ParakeetTranscript transcript;
    // The text must be made before the next line moves the tokens away.
    transcript.text = vocabulary_.text(tokens->tokens);
    transcript.tokens = std::move(tokens->tokens);
    transcript.frames = std::move(tokens->frames);
    return transcript;
}

void ParakeetModel::warmUp() {
    {
        // The lock ends with this block: the transcription below takes the same mutex and would
        // otherwise deadlock.
        std::lock_guard lock(running_);
        predictor_.keepTokenGates(&pool_);
        // The buffers of the longest clip that keeps them, made now.
        const auto& hyper = weights_->hyper();
        const int melFrames = ConformerMel::frameCount(static_cast<std::size_t>(keptSeconds * 16000), hyper.hop);
        features_.resize(static_cast<std::size_t>(melFrames) * static_cast<std::size_t>(hyper.features));
        encoder_.reserve(melFrames, pool_.threadCount());
        const auto rows = static_cast<std::size_t>(hyper.subsampledLength(melFrames));
        // The decoder's reserve runs a real projection over these rows, so they must exist and
        // hold values first; zeros will do.
        encoded_.assign(rows * static_cast<std::size_t>(hyper.dModel), 0.0f);
        decoder_.reserve(encoded_.data(), rows, &pool_);
    }
    // And a short clip of silence through every stage, for the threads and the code's pages.
    const std::vector<float> silence(16000, 0.0f);
    (void)transcribe(silence, {});
}

}  // namespace quorlane
