/*
 * Turns audio samples into text, one window after another. transcribe computes the mel spectrogram
 * once, then for each window encodes the audio, lets the shared session listen to it, settles the
 * language, builds the prompt and decodes. Decoding repeats at a higher temperature while the
 * result fails the checks. The attempts share the session's audio matrices and rewind only its
 * token positions. A stop request shows up as an empty optional, which is distinct from a result
 * without text.
 */
#include "whisper/WhisperDecoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/Text.hpp"
#include "whisper/WhisperEncoder.hpp"
#include "whisper/WhisperMel.hpp"

namespace quorlane::WhisperDecoding {

namespace {

// Marks a token that may not be sampled: it gets no weight in the draw and is left out of the
// softmax sum.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The log-softmax of one entry: the decoding needs one per step, not the vocabulary's worth.
double logProbability(std::span<const float> logits, std::size_t index) {
    if (logits[index] == minusInfinity) return -std::numeric_limits<double>::infinity();
    // Subtracting the peak keeps each exponential at 1 or below, so large logits can't overflow.
    // For two logits of 1000 the sum is 2 and the result 1000 - (1000 + 0.693) = -0.693, the log
    // of one half.
    const float peak = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (const float value : logits)
        if (value != minusInfinity) sum += std::exp(static_cast<double>(value - peak));
    return logits[index] - (static_cast<double>(peak) + std::log(sum));
}

// Draws from the k best tokens. The weights need not add up to 1, as discrete_distribution
// normalises them: logits 2 and 1 at temperature 0.5 give weights 1 and 0.135, so about 88% and
// 12%. The temperature is a divisor and has to be above 0; logits must not be empty.
int sampleTopK(std::span<const float> logits, int topK, double temperature, std::mt19937& random) {
    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    // A topK of 0 or less becomes 1, which leaves just the best token.
    const auto k = static_cast<std::size_t>(std::clamp<int>(topK, 1, static_cast<int>(logits.size())));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                      [&](int a, int b) { return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)]; });
    std::vector<double> weights;
    const double best = logits[static_cast<std::size_t>(order[0])];
    for (std::size_t i = 0; i < k; ++i) {
        const float value = logits[static_cast<std::size_t>(order[i])];
        weights.push_back(value == minusInfinity ? 0.0 : std::exp((value - best) / temperature));
    }
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    return order[pick(random)];
}

bool needsFallback(const WhisperWindowDecoding& result, const WhisperDecodingSettings& settings) {
    const bool lowLogProb = settings.logProbThreshold && result.averageLogProb < *settings.logProbThreshold;
    // A window the model calls silent is not decoded again.
    if (settings.noSpeechThreshold && result.noSpeechProbability > *settings.noSpeechThreshold && lowLogProb) return false;
    // Text that repeats itself compresses well, so a high ratio points to a decoder caught in a
    // loop.
    if (settings.compressionRatioThreshold && result.compressionRatio > *settings.compressionRatioThreshold) return true;
    if (lowLogProb) return true;
    // Without text tokens there is no first token to judge.
    return settings.firstTokenLogProbThreshold && !result.tokens.empty() &&
           result.firstTokenLogProb < *settings.firstTokenLogProbThreshold;
}

// A confident decoding overrules the no-speech probability. With the default limits, 0.7 and an
// average of -0.4 keep the text, while 0.7 and -1.3 drop it. Without a log-probability threshold
// the no-speech probability decides alone.
bool isSilent(const WhisperWindowDecoding& result, const WhisperDecodingSettings& settings) {
    if (!settings.noSpeechThreshold || result.noSpeechProbability <= *settings.noSpeechThreshold) return false;
    return !(settings.logProbThreshold && result.averageLogProb > *settings.logProbThreshold);
}

}  // namespace

double compressionRatio(std::string_view text) {
    if (text.empty()) return 0;
    // compressBound gives the largest size the output can take, so the buffer is big enough;
    // compress2 then replaces size with the bytes really written. 300 bytes packed into 100 give a
    // ratio of 3.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK || size == 0)
        return 0;
    return static_cast<double>(text.size()) / static_cast<double>(size);
}

std::vector<int> initialTokens(const WhisperTokenizer& tokenizer, const WhisperDecodingSettings& settings,
                               std::optional<int> languageToken, const WhisperModel& model) {
    std::vector<int> tokens;
    const auto context = static_cast<std::size_t>(model.dimensions.textContext);
    if (!settings.promptTokens.empty()) {
        // At most half the context goes to earlier text, keeping its end.
        const std::size_t keep = std::min(settings.promptTokens.size(), context / 2 - 1);
        tokens.push_back(tokenizer.startOfPrevious());
        tokens.insert(tokens.end(), settings.promptTokens.end() - static_cast<std::ptrdiff_t>(keep), settings.promptTokens.end());
    }
    tokens.push_back(tokenizer.startOfTranscript());
    // Models for a single language get neither a language nor a task token.
    if (tokenizer.isMultilingual()) {
        if (languageToken) tokens.push_back(*languageToken);
        tokens.push_back(settings.translate ? tokenizer.translate() : tokenizer.transcribe());
    }
    tokens.push_back(tokenizer.noTimestamps());
    // The comparison keeps the unsigned subtraction from wrapping. With a context of 448 and 4
    // tokens so far, 220 prefix tokens fit; with 228 tokens so far the room is 0. A longer prefix
    // keeps its end.
    const std::size_t room = context / 2 > tokens.size() ? context / 2 - tokens.size() : 0;
    const std::size_t prefix = std::min(settings.prefixTokens.size(), room);
    tokens.insert(tokens.end(), settings.prefixTokens.end() - static_cast<std::ptrdiff_t>(prefix), settings.prefixTokens.end());
    return tokens;
}

// Feeds just the start token and compares the logits of the languageCount() ids right after it; on
// a tie the lower id wins.
int detectLanguage(const WhisperTokenizer& tokenizer, WhisperDecoderSession& session) {
    const std::size_t before = session.length();
    const int start = tokenizer.startOfTranscript();
    const auto logits = session.feed(std::span(&start, 1));
    // Takes the trial token back so that decoding starts from the same position. The logits stay
    // readable, because truncate changes only the length.
    session.truncate(before);
    int best = start + 1;
    for (int token = start + 1; token < start + 1 + tokenizer.languageCount(); ++token)
        if (logits[static_cast<std::size_t>(token)] > logits[static_cast<std::size_t>(best)]) best = token;
    return best;
}

std::optional<WhisperWindowDecoding> decodeWindow(const WhisperModel& model, const WhisperTokenizer& tokenizer,
                                                  WhisperDecoderSession& session, std::span<const int> initial,
                                                  const WhisperDecodingSettings& settings, double temperature,
                                                  std::mt19937& random, std::stop_token stop) {
    const auto vocabulary = static_cast<std::size_t>(model.dimensions.vocabularySize);
    const auto context = static_cast<std::size_t>(model.dimensions.textContext);
    // Drops what language detection or an earlier attempt fed, and keeps the window's audio
    // matrices.
    session.truncate(0);
    WhisperWindowDecoding result;
    result.temperature = temperature;
    // An empty prompt, or one that leaves no position free, gives a result without tokens rather
    // than none, which would read as a stop.
    if (initial.empty() || initial.size() >= context) return result;

    const auto logits = session.feed(initial);
    // Earlier text can stand before the start of transcript, so its row has to be looked up:
    // behind 4 such tokens it is row 4 of the logits.
    const auto sotIndex = static_cast<std::size_t>(
        std::find(initial.begin(), initial.end(), tokenizer.startOfTranscript()) - initial.begin());
    if (sotIndex < initial.size()) {
        // Read from the raw logits, before the loop below masks entries in its own copy.
        result.noSpeechProbability = std::exp(
            logProbability(logits.subspan(sotIndex * vocabulary, vocabulary), static_cast<std::size_t>(tokenizer.noSpeech())));
    }
    // The last prompt token's row predicts the first text token. It is copied because the masks
    // write to it and the next feed reuses the session's logits.
    std::vector<float> row(logits.end() - static_cast<std::ptrdiff_t>(vocabulary), logits.end());

    // Prompt and sampled tokens together stay within the context. With a context of 448 and a
    // sampleLength of 224, a prompt of 4 allows 224 steps and one of 300 allows 148.
    const std::size_t limit = std::min(static_cast<std::size_t>(std::max(1, settings.sampleLength)), context - initial.size());
    const auto blank = tokenizer.tokenFor(" ");
    double sumLogProb = 0;
    for (std::size_t step = 0; step < limit; ++step) {
        if (stop.stop_requested()) return std::nullopt;
        // Only text and the end of text may be sampled.
        std::fill(row.begin() + tokenizer.startOfTranscript(), row.end(), minusInfinity);
        // Ids outside the vocabulary are skipped, so a -1 in the list does no harm.
        for (const int token : settings.suppressTokens)
            if (token >= 0 && static_cast<std::size_t>(token) < vocabulary) row[static_cast<std::size_t>(token)] = minusInfinity;
        // Applies to the first step alone: the text may not open with a lone space or end before
        // it has begun.
        if (settings.suppressBlank && step == 0) {
            if (blank) row[static_cast<std::size_t>(*blank)] = minusInfinity;
            row[static_cast<std::size_t>(tokenizer.endOfText())] = minusInfinity;
        }
        const int token = temperature > 0
                              ? sampleTopK(row, settings.topK, temperature, random)
                              : static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
        // Measured on the masked row and without the temperature, so averages from different
        // attempts can be compared.
        const double logProb = logProbability(row, static_cast<std::size_t>(token));
        sumLogProb += logProb;
        if (step == 0) result.firstTokenLogProb = logProb;
        // The end of text has already been added to the sum but does not join the tokens.
        if (token == tokenizer.endOfText()) break;
        result.tokens.push_back(token);
        // The last allowed token is not fed, as nobody would read its logits.
        if (step + 1 == limit) break;
        const auto next = session.feed(std::span(&token, 1));
        row.assign(next.begin(), next.end());
    }
    // The extra one counts the end of text, whose log-probability is in the sum if the loop ended
    // on it. Three tokens and an end of text that sum to -2 average -0.5. It also avoids a
    // division by zero when there are no tokens.
    result.averageLogProb = sumLogProb / static_cast<double>(result.tokens.size() + 1);
    result.text = tokenizer.decode(result.tokens);
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

std::optional<WhisperTranscription> transcribe(const WhisperModel& model, const WhisperTokenizer& tokenizer,
                                               ComputePool& pool, std::span<const float> samples,
                                               const WhisperDecodingSettings& settings, std::stop_token stop,
                                               WhisperEncoder::Buffers* encoderBuffers) {
    WhisperTranscription out;
    out.audioSeconds = static_cast<double>(samples.size()) / WhisperMel::sampleRate;
    if (samples.size() < WhisperMel::hop) return out;  // not one frame of audio
    // The stop reaches into every product, not only the checks between them: a product of the
    // encoder on a busy core takes tens of milliseconds.
    const ComputePool::StopScope stopScope(pool, stop);
    const auto mel = WhisperMel::compute(samples, model.melFilters, model.dimensions.melCount, pool, stop);
    if (stop.stop_requested()) return std::nullopt;
    std::optional<int> languageToken;
    if (settings.language) languageToken = tokenizer.languageToken(*settings.language);

    std::string text;
    WhisperDecoderSession session(model, pool);  // its memory kept from window to window
    // Windows follow each other without overlap; content two and a half windows long takes three
    // passes.
    for (std::size_t seek = 0; seek < mel.contentFrames; seek += WhisperMel::windowFrames) {
        if (stop.stop_requested()) return std::nullopt;
        const auto window = mel.window(seek);
        const auto features = WhisperEncoder::encode(model, window, pool, stop, {}, encoderBuffers);
        if (!features) return std::nullopt;
        session.listen(*features, stop);
        // listen returns nothing on a stop, so this check is what keeps a half-filled session from
        // being fed.
        if (stop.stop_requested()) return std::nullopt;
        std::optional<int> windowLanguage = languageToken;
        // Detection runs for each window, so the language may change within a clip. It needs the
        // session to have listened already.
        if (!windowLanguage && tokenizer.isMultilingual()) windowLanguage = detectLanguage(tokenizer, session);
        const auto initial = initialTokens(tokenizer, settings, windowLanguage, model);

        // Seeding by window number makes a window's draws independent of how many the earlier
        // windows took. The attempts within a window share one generator, so a retry continues its
        // sequence.
        std::mt19937 random(settings.seed + static_cast<std::uint32_t>(out.windows));
        std::optional<WhisperWindowDecoding> chosen;
        // The defaults try 0.0, 0.2 and 0.4. At least one attempt runs even with a negative count,
        // so chosen is set after the loop, and the last attempt stands even if it fails the
        // checks.
        for (int attempt = 0; attempt <= std::max(0, settings.temperatureFallbackCount); ++attempt) {
            const double temperature = settings.temperature + attempt * settings.temperatureIncrement;
            if (attempt > 0) ++out.fallbacks;
            chosen = decodeWindow(model, tokenizer, session, initial, settings, temperature, random, stop);
            if (!chosen) return std::nullopt;
            if (!needsFallback(*chosen, settings)) break;
        }
        // Silent windows count too; the number also seeds the next window.
        ++out.windows;
        if (!isSilent(*chosen, settings)) text += chosen->text;
    }
    out.text = Text::trimWhitespaceAndNewlines(text);
    return out;
}

}  // namespace quorlane::WhisperDecoding
