/*
 * Turns speech into text offline with PocketSphinx, using models found as folders under a model
 * root. The framework maps a wanted locale to a known one, says whether its model is installed or
 * which package would bring it, and builds one analyzer per analysis. An analyzer is prepared, fed
 * audio any number of times, then finished once or cancelled. Samples gather on the caller's
 * thread until a pause ends an utterance, pass through a bounded queue to worker threads, and
 * return as texts put back in audio order. Workers lease decoders from a pool that the framework's
 * analyzers share.
 */
#include "speech/PocketSphinxSpeechFramework.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <variant>

#include <sched.h>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "base/ThreadName.hpp"
#include "speech/UtteranceSegmenter.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view domain = "PocketSphinx";

// The codes tell the causes apart within this domain: 2 is a model that did not load, 6 an
// analyzer used outside its prepared state, 9 a locale with no model to offer.
SpeechEngineError failure(int code, std::string description) {
    return SpeechEngineFailure{std::string(domain), code, std::move(description)};
}

// The error_code overload keeps a missing or unreadable path from throwing; it counts as no file.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// All four files must be present, so a half-copied folder is not taken for a model.
bool isAcousticModel(const fs::path& folder) {
    for (const char* name : {"mdef", "means", "variances", "transition_matrices"})
        if (!isFile(folder / name)) return false;
    return true;
}

// The entries of a folder in name order; empty when it cannot be listed.
std::vector<fs::directory_entry> entries(const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code error;
    // A failed step ends the loop through `error`, and the entries read before it are still
    // returned. The sort below makes the choice among several matching files the same on each run,
    // whatever order the disk gives.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) out.push_back(*it);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return out;
}

bool endsWith(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct ParsedLocale {
    std::string language;
    std::string script;
    std::string region;
};

// An empty piece fails, and so does any byte of 0x80 or above, so a multi-byte UTF-8 letter is
// never tested byte by byte as if each were a character.
bool allAscii(std::string_view piece, bool (*test)(char32_t)) {
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), [&](char c) {
               return static_cast<unsigned char>(c) < 0x80 && test(static_cast<char32_t>(c));
           });
}

// Reads both POSIX and hyphenated forms. "zh_hans_cn.UTF-8" loses its ending at the dot, becomes
// "zh-hans-cn" and gives language zh, script Hans, region CN. Pieces that fit no slot are skipped
// rather than refused.
std::optional<ParsedLocale> parseLocale(std::string_view identifier) {
    std::string text = Text::trimWhitespaceAndNewlines(identifier);
    if (const auto cut = text.find_first_of(".@"); cut != std::string::npos) text.resize(cut);
    std::replace(text.begin(), text.end(), '_', '-');
    const auto pieces = Text::split(text, "-");
    // Only a language of two or three ASCII letters is accepted, so the locale names "C" and
    // "POSIX" give nothing.
    if (pieces.empty() || pieces[0].size() < 2 || pieces[0].size() > 3 || !allAscii(pieces[0], Text::isLetter))
        return std::nullopt;
    ParsedLocale out{Text::lowercased(pieces[0]), {}, {}};
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        // A script counts only before a region, and the first match of each kind wins. A region is
        // two letters, as in "en-US", or three digits, as in "es-419".
        if (out.script.empty() && out.region.empty() && piece.size() == 4 && allAscii(piece, Text::isLetter)) {
            out.script = Text::titlecased(Text::lowercased(piece));
        } else if (out.region.empty() && ((piece.size() == 2 && allAscii(piece, Text::isLetter)) ||
                                          (piece.size() == 3 && allAscii(piece, Text::isDigit)))) {
            out.region = Text::uppercased(piece);
        }
    }
    return out;
}

std::string joined(const ParsedLocale& locale) {
    std::string out = locale.language;
    if (!locale.script.empty()) out += "-" + locale.script;
    if (!locale.region.empty()) out += "-" + locale.region;
    return out;
}

// Model folders are looked up in lower case: the canonical "en-US" lives in "en-us".
std::string folderName(const std::string& locale) { return Text::lowercased(locale); }

// Whether a folder's modification time can stand for its contents: the clock behind modification
// times ticks coarsely, so a folder changed within the last moments may change again unseen.
bool settled(fs::file_time_type modified) {
    return fs::file_time_type::clock::now() - modified > std::chrono::seconds(2);
}

// The log target belongs to the whole process, so it is set once, before the first model is
// loaded.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// The installation this build can offer: the name of the package that would bring the model.
class PackageInstallationRequest final : public SpeechAssetInstallationRequest {
public:
    PackageInstallationRequest(std::string locale, std::string package)
        : locale_(std::move(locale)), package_(std::move(package)) {}

    // Installs nothing itself: it always returns an error whose text tells the user which package
    // to install.
    [[nodiscard]] std::expected<void, SpeechEngineError> downloadAndInstall(std::stop_token) override {
        return std::unexpected(failure(
            1, fmt::format("the speech model for {} is not installed; install the Debian package {} "
                           "(sudo apt install {})",
                           locale_, package_, package_)));
    }

private:
    std::string locale_;
    std::string package_;
};

}  // namespace

// Loaded decoders by locale. A lease hands its decoder back when it ends.
class PocketSphinxSpeechFramework::DecoderPool : public std::enable_shared_from_this<DecoderPool> {
public:
    // A decoder holds about 100 MB: the ones a long dictation loaded beyond these are freed.
    static constexpr std::size_t maximumIdlePerLocale = 2;

    // The deleter of a lease. It holds the pool weakly, so an outstanding lease does not keep the
    // pool alive; if the pool has gone, the decoder is freed directly.
    struct Release {
        std::weak_ptr<DecoderPool> pool;
        std::string locale;
        void operator()(ps_decoder_t* decoder) const {
            if (auto owner = pool.lock()) owner->giveBack(locale, decoder);
            else ps_free(decoder);
        }
    };
    using Lease = std::unique_ptr<ps_decoder_t, Release>;

    // Only idle decoders are listed here; leased ones are owned by their leases.
    ~DecoderPool() {
        for (auto& [locale, decoders] : idle_)
            for (auto* decoder : decoders) ps_free(decoder);
    }

    // Takes an idle decoder of the locale or loads a new one. The number of leases is not limited
    // here; callers bound it by their worker count. The model is used only when loading, so
    // decoders are told apart by locale alone.
    [[nodiscard]] std::expected<Lease, SpeechEngineError> acquire(const std::string& locale, const LocaleModel& model) {
        {
            std::lock_guard lock(mutex_);
            auto& decoders = idle_[locale];
            if (!decoders.empty()) {
                auto* decoder = decoders.back();
                decoders.pop_back();
                return Lease(decoder, Release{weak_from_this(), locale});
            }
        }
        // Loading runs outside mutex_, so other threads can still take and return decoders during
        // a slow load.
        auto* decoder = load(model);
        if (!decoder) return std::unexpected(failure(2, fmt::format("the speech model for {} could not be loaded", locale)));
        return Lease(decoder, Release{weak_from_this(), locale});
    }

private:
    static ps_decoder_t* load(const LocaleModel& model) {
        // Model loading touches the library's global state.
        static std::mutex loading;
        std::lock_guard lock(loading);
        silenceLibraryLog();
        // These strings must outlive the cmd_ln_init call, which is handed pointers into them.
        const std::string hmm = model.acousticModel.string();
        const std::string lm = model.languageModel.string();
        const std::string dict = model.dictionary.string();
        // The sample rate must agree with the 16000 Hz that prepareToAnalyze insists on. The
        // argument list ends at the null pointer, which needs the cast because the function is
        // variadic.
        cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                       dict.c_str(), "-samprate", "16000", static_cast<char*>(nullptr));
        if (!config) return nullptr;
        ps_decoder_t* decoder = ps_init(config);
        // The decoder keeps its own reference to the configuration, so ours is dropped whether or
        // not ps_init succeeded.
        cmd_ln_free_r(config);
        return decoder;
    }

    // With two decoders of the locale already idle, a third is freed, and that happens after the
    // lock is released.
    void giveBack(const std::string& locale, ps_decoder_t* decoder) {
        {
            std::lock_guard lock(mutex_);
            auto& decoders = idle_[locale];
            if (decoders.size() < maximumIdlePerLocale) {
                decoders.push_back(decoder);
                return;
            }
        }
        ps_free(decoder);
    }

    std::mutex mutex_;
    std::map<std::string, std::vector<ps_decoder_t*>> idle_;
};

namespace {

// One analysis: the audio is cut into utterances at pauses, and the utterances are decoded on up to
// `threads` workers at once, each with a decoder of its own (a decoder serves one thread at a
// time). Each utterance gives one final result, published in the order of the audio.
class PocketSphinxAnalyzer final : public SpeechAnalyzer {
public:
    using Pool = PocketSphinxSpeechFramework::DecoderPool;

    PocketSphinxAnalyzer(std::shared_ptr<Pool> pool, std::string locale,
                         std::optional<PocketSphinxSpeechFramework::LocaleModel> model, std::size_t threads)
        : pool_(std::move(pool)), locale_(std::move(locale)), model_(std::move(model)),
          threads_(std::max<std::size_t>(threads, 1)) {}

    // Cancelling must come before joining: workers waiting for an utterance leave their loop only
    // when woken by a flag, and the join would otherwise wait on them.
    ~PocketSphinxAnalyzer() override {
        cancelAndFinishNow();
        joinWorkers();
    }

    std::optional<AnalyzerAudioFormat> bestAvailableAudioFormat(const AnalyzerAudioFormat&) override {
        return AnalyzerAudioFormat::floatMono(PocketSphinxSpeechFramework::analysisSampleRate);
    }

    [[nodiscard]]
    std::expected<void, SpeechEngineError> prepareToAnalyze(const std::optional<AnalyzerAudioFormat>& format) override {
        // No resampling is done here, so any other format is refused; passing no format skips the
        // check.
        if (format && *format != AnalyzerAudioFormat::floatMono(PocketSphinxSpeechFramework::analysisSampleRate))
            return std::unexpected(failure(3, "the recogniser takes only 16000 Hz mono audio"));
        if (!model_) return std::unexpected(failure(4, fmt::format("no installed speech model for {}", locale_)));
        std::lock_guard lock(mutex_);
        if (cancelled_) return std::unexpected(SpeechEngineCancelled{});
        // A repeated call finds prepared_ set and leases nothing more. mutex_ is held throughout,
        // so a cancellation is either seen above or comes later and clears spare_.
        if (!prepared_) {
            // The first decoder is leased here, so a model that cannot load fails the preparation.
            auto lease = pool_->acquire(locale_, *model_);
            if (!lease) return std::unexpected(std::move(lease.error()));
            spare_.push_back(std::move(*lease));
            prepared_ = true;
        }
        return {};
    }

    [[nodiscard]]
    std::expected<std::optional<AnalyzerTime>, SpeechEngineError> analyzeSequence(const std::vector<AnalyzerInput>& inputs,
                                                                                 std::stop_token stop) override {
        std::optional<AnalyzerTime> last;
        for (const auto& input : inputs) {
            if (stop.stop_requested() || cancelled_) return std::unexpected(SpeechEngineCancelled{});
            // Checked for each input, so a failure on a worker thread reaches the caller at the
            // next input instead of only at the end.
            if (auto usable = checkUsable(); !usable) return std::unexpected(std::move(usable.error()));
            const auto& samples = input.buffer.channel0;
            // The stated length and the samples present may differ; the smaller one keeps the read
            // within the vector.
            const std::size_t frames = std::min<std::size_t>(input.buffer.frameLength, samples.size());
            const std::size_t start = current_.size();
            current_.resize(start + frames);
            for (std::size_t i = 0; i < frames; ++i) current_[start + i] = pcmSample(samples[i]);
            if (auto cut = cutUtterances(stop); !cut) return std::unexpected(std::move(cut.error()));
            // The time just after this input: a start of 32000 with 1600 frames gives 33600, in
            // the input's own timescale. With no inputs the result stays empty.
            last = AnalyzerTime{input.start.value + static_cast<std::int64_t>(frames), input.start.timescale};
        }
        if (auto usable = checkUsable(); !usable) return std::unexpected(std::move(usable.error()));
        return last;
    }

    [[nodiscard]] std::expected<void, SpeechEngineError> finalizeAndFinish(AnalyzerTime) override { return finish(); }
    std::expected<void, SpeechEngineError> finalizeAndFinishThroughEndOfInput() override { return finish(); }

    // Does not wait for the workers; a decode under way sees the flag at its next chunk. Results
    // already queued can still be read, and later ones are dropped.
    void cancelAndFinishNow() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            // Returns a decoder that no worker has claimed to the pool at once.
            spare_.clear();
        }
        // Wakes all who wait on the analysis: idle workers, a full-queue wait in cutUtterances and
        // the wait in finish().
        changed_.notify_all();
        endResults(std::nullopt);
    }

    // Blocks until a result is there or the results have ended. What is queued is handed out
    // before the end is reported as nullopt; a stop request with nothing queued gives nullopt too.
    [[nodiscard]]
    std::optional<std::expected<SpeechAnalyzerResult, SpeechEngineError>> nextResult(std::stop_token stop) override {
        std::unique_lock lock(resultsMutex_);
        resultsChanged_.wait(lock, stop, [&] { return !results_.empty() || resultsEnded_; });
        if (results_.empty()) return std::nullopt;
        auto next = std::move(results_.front());
        results_.pop_front();
        return next;
    }

private:
    struct Utterance {
        std::size_t sequence = 0;
        std::vector<int16> pcm;
    };

    // Audio decoded between two looks at cancellation: half a second.
    static constexpr std::size_t decodeChunk = 8000;

    // Cancellation is reported ahead of a failure, and a failure ahead of wrong call order. An
    // analyzer that has been finished counts as unprepared.
    [[nodiscard]] std::expected<void, SpeechEngineError> checkUsable() {
        std::lock_guard lock(mutex_);
        if (cancelled_) return std::unexpected(SpeechEngineCancelled{});
        if (failure_) return std::unexpected(*failure_);
        if (!prepared_ || finished_) return std::unexpected(failure(6, "the analyzer was not prepared"));
        return {};
    }

    // Queues what is left of the audio as the final utterance, waits for its text and ends the
    // results with it. A second call fails because finished_ stays set.
    [[nodiscard]] std::expected<void, SpeechEngineError> finish() {
        std::unique_lock lock(mutex_);
        if (cancelled_) return std::unexpected(SpeechEngineCancelled{});
        if (!prepared_ || finished_) return std::unexpected(failure(6, "the analyzer was not prepared"));
        finished_ = true;
        // Set before the utterance is queued, so publishDecoded never sends the final text itself.
        finalSequence_ = nextSequence_;
        // Queued even when empty, so there is always a final sequence to wait for; its text is
        // then empty, and a final result is still given.
        enqueue(Utterance{nextSequence_++, std::move(current_)});
        closed_ = true;
        changed_.notify_all();
        // Every earlier utterance is published before the final one is taken.
        changed_.wait(lock, [&] {
            return cancelled_ || failure_ || (nextPublished_ == *finalSequence_ && decoded_.contains(*finalSequence_));
        });
        std::optional<SpeechAnalyzerResult> result;
        std::optional<SpeechEngineError> failed;
        if (cancelled_) failed = SpeechEngineCancelled{};
        else if (failure_) failed = failure_;
        else result = SpeechAnalyzerResult{true, joinedText(std::move(decoded_[*finalSequence_]))};
        // The workers need mutex_ to leave their loops, so it must be released before they are
        // joined.
        lock.unlock();
        joinWorkers();
        if (failed) {
            // On cancellation, cancelAndFinishNow ends the results itself; after a failure it has
            // to be done here, or a reader in nextResult would go on waiting.
            if (!std::holds_alternative<SpeechEngineCancelled>(*failed)) endResults(std::nullopt);
            return std::unexpected(std::move(*failed));
        }
        endResults(std::move(result));
        return {};
    }

    // A float sample as the recogniser's 16-bit one; what is not a number is silence.
    static int16 pcmSample(float sample) {
        if (!std::isfinite(sample)) return 0;
        // Scaling by 32767 keeps both ends in range: 1.0 gives 32767, -1.0 gives -32767 and 0.5
        // gives 16384. Clamping first stops louder samples from overflowing the 16-bit type.
        return static_cast<int16>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
    }

    // Judges the whole frames of the current utterance not judged yet, and hands every utterance
    // the segmenter ends to the workers. Engine thread only.
    [[nodiscard]] std::expected<void, SpeechEngineError> cutUtterances(std::stop_token stop) {
        const std::size_t frameLength = segmenter_.frameLength();
        // With frames of 320 samples, 1000 held and 640 judged, one more frame is judged and 40
        // samples wait for the next input. One input may end several utterances.
        while (current_.size() - judged_ >= frameLength) {
            const bool cut = segmenter_.endsAfter(std::span<const int16>(current_.data() + judged_, frameLength));
            judged_ += frameLength;
            if (!cut) continue;
            // Samples past the cut open the next utterance. In the example above, a cut at 960
            // sends 960 samples off and keeps 40, with judged_ back at 0 to match the new buffer.
            std::vector<int16> rest(current_.begin() + static_cast<std::ptrdiff_t>(judged_), current_.end());
            current_.resize(judged_);
            std::vector<int16> utterance = std::exchange(current_, std::move(rest));
            judged_ = 0;
            // The segmenter carries state from frame to frame, so it starts afresh with the new
            // utterance.
            segmenter_.reset();
            std::unique_lock lock(mutex_);
            // At most one waiting utterance per worker, so the copies stay bounded.
            changed_.wait(lock, stop, [&] { return queue_.size() < threads_ || cancelled_ || failure_; });
            // The wait can end for any of several reasons, so each is checked again before the
            // utterance is queued.
            if (stop.stop_requested() || cancelled_) return std::unexpected(SpeechEngineCancelled{});
            if (failure_) return std::unexpected(*failure_);
            enqueue(Utterance{nextSequence_++, std::move(utterance)});
        }
        return {};
    }

    // Called with mutex_ held.
    void enqueue(Utterance utterance) {
        queue_.push_back(std::move(utterance));
        // Threads start only when needed: with one worker busy, none idle and one utterance
        // waiting, a second is started, up to threads_. A new worker counts as idle only once it
        // reaches its wait.
        if (idleWorkers_ < queue_.size() && workers_.size() < threads_)
            workers_.emplace_back([this] { work(); });
        changed_.notify_all();
    }

    void work() {
        setCurrentThreadName("q.stt.sphinx");
        // An empty lease. A worker gets a decoder with its first non-empty utterance and keeps it
        // until it ends, so silence alone costs no model load.
        Pool::Lease decoder{nullptr, Pool::Release{}};
        std::unique_lock lock(mutex_);
        while (true) {
            ++idleWorkers_;
            changed_.wait(lock, [&] { return !queue_.empty() || closed_ || cancelled_ || failure_; });
            --idleWorkers_;
            // closed_ alone does not end a worker: what is still queued is decoded first, and only
            // an empty queue lets it leave.
            if (cancelled_ || failure_ || queue_.empty()) break;
            Utterance utterance = std::move(queue_.front());
            queue_.pop_front();
            // Taking an utterance frees a place in the queue, which cutUtterances may be waiting
            // for.
            changed_.notify_all();
            if (!decoder && !utterance.pcm.empty()) {
                if (!spare_.empty()) {
                    decoder = std::move(spare_.back());
                    spare_.pop_back();
                } else {
                    // Loading a model is slow, so mutex_ is released meanwhile and the other
                    // workers and the engine thread can carry on.
                    lock.unlock();
                    auto lease = pool_->acquire(locale_, *model_);
                    lock.lock();
                    if (!lease) {
                        fail(std::move(lease.error()));
                        break;
                    }
                    decoder = std::move(*lease);
                }
            }
            lock.unlock();
            auto text = utterance.pcm.empty() ? std::expected<std::string, SpeechEngineError>()
                                              : decode(decoder.get(), utterance.pcm);
            lock.lock();
            if (!text) {
                // A cancelled decode is not recorded as a failure, since cancelled_ already tells
                // everyone who waits.
                if (!std::holds_alternative<SpeechEngineCancelled>(text.error())) fail(std::move(text.error()));
                break;
            }
            // Workers may finish out of order. The text of utterance 2 stays here until that of
            // utterance 1 arrives, then publishDecoded sends both in turn.
            decoded_[utterance.sequence] = std::move(*text);
            publishDecoded();
            changed_.notify_all();
        }
        lock.unlock();
        // The decoder goes back to the pool as the lease ends.
    }

    // One utterance on one decoder; the decoder is out of its utterance again on every path.
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> decode(ps_decoder_t* decoder, const std::vector<int16>& pcm) {
        if (ps_start_utt(decoder) < 0) return std::unexpected(failure(5, "the recogniser did not start"));
        for (std::size_t offset = 0; offset < pcm.size(); offset += decodeChunk) {
            // cancelled_ is atomic so that it can be read here without mutex_, which is not held
            // while decoding.
            if (cancelled_) {
                ps_end_utt(decoder);
                return std::unexpected(SpeechEngineCancelled{});
            }
            const std::size_t count = std::min(decodeChunk, pcm.size() - offset);
            // The two FALSE flags ask for the search to run now and say that this chunk is not the
            // whole utterance. 20000 samples go in as 8000, 8000 and 4000.
            if (ps_process_raw(decoder, pcm.data() + offset, count, FALSE, FALSE) < 0) {
                ps_end_utt(decoder);
                return std::unexpected(failure(7, "the recogniser could not process the audio"));
            }
        }
        if (ps_end_utt(decoder) < 0) return std::unexpected(failure(8, "the recogniser could not finish the utterance"));
        int32 score = 0;
        // The library returns null when it recognised nothing, which becomes an empty text. The
        // string it does return belongs to the decoder, so it is copied before the decoder is used
        // again.
        const char* hypothesis = ps_get_hyp(decoder, &score);
        return std::string(hypothesis ? hypothesis : "");
    }

    // Called with mutex_ held.
    void fail(SpeechEngineError error) {
        // The first failure is kept; later ones are dropped.
        if (!failure_) failure_ = std::move(error);
        changed_.notify_all();
    }

    // Publishes the decoded utterances that follow the published ones without a gap; the final
    // one is left to finish(). Called with mutex_ held.
    void publishDecoded() {
        // While finalSequence_ is unset the comparison is always unequal, so only a known final
        // utterance stops the loop.
        for (auto it = decoded_.find(nextPublished_); it != decoded_.end() && nextPublished_ != finalSequence_;
             it = decoded_.find(nextPublished_)) {
            // An empty text gives no result, but its sequence number still advances, or the
            // utterances after it would never be published.
            if (auto text = joinedText(std::move(it->second)); !text.empty())
                publish(SpeechAnalyzerResult{true, std::move(text)});
            decoded_.erase(it);
            ++nextPublished_;
        }
    }

    // An utterance's text with a space before it when text came earlier, since results are joined
    // as they are. Called with mutex_ held, in the order of the audio.
    std::string joinedText(std::string hypothesis) {
        // "hello" then "world" come out as "hello" and " world". An empty text leaves spoke_
        // alone, so silence at the start adds no leading space.
        if (hypothesis.empty()) return {};
        std::string text = spoke_ ? " " + hypothesis : std::move(hypothesis);
        spoke_ = true;
        return text;
    }

    // May be called again: threads joined by finish() are no longer joinable when the destructor
    // comes here.
    void joinWorkers() {
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
    }

    void publish(SpeechAnalyzerResult result) {
        {
            std::lock_guard lock(resultsMutex_);
            if (resultsEnded_) return;
            results_.emplace_back(std::move(result));
        }
        resultsChanged_.notify_all();
    }

    void endResults(std::optional<SpeechAnalyzerResult> last) {
        {
            std::lock_guard lock(resultsMutex_);
            // The first end wins, so a cancellation after a finish, as in the destructor, changes
            // nothing.
            if (resultsEnded_) return;
            if (last) results_.emplace_back(std::move(*last));
            resultsEnded_ = true;
        }
        resultsChanged_.notify_all();
    }

    const std::shared_ptr<Pool> pool_;
    const std::string locale_;
    // Empty when the locale had no complete model at creation; prepareToAnalyze then fails, so
    // workers never start without one.
    const std::optional<PocketSphinxSpeechFramework::LocaleModel> model_;
    const std::size_t threads_;

    // The engine thread's own: the utterance being cut and how much of it the segmenter judged.
    UtteranceSegmenter segmenter_{PocketSphinxSpeechFramework::analysisSampleRate};
    std::vector<int16> current_;
    std::size_t judged_ = 0;
    std::vector<std::jthread> workers_;  // grown under mutex_ by the engine thread, joined by it

    std::atomic<bool> cancelled_{false};  // written under mutex_, read without it while decoding
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool prepared_ = false;
    bool finished_ = false;
    bool closed_ = false;  // no more utterances will come
    std::optional<SpeechEngineError> failure_;
    std::vector<Pool::Lease> spare_;  // the decoder leased by the preparation, for the first worker
    std::deque<Utterance> queue_;
    std::size_t idleWorkers_ = 0;
    std::size_t nextSequence_ = 0;
    std::optional<std::size_t> finalSequence_;
    std::map<std::size_t, std::string> decoded_;
    std::size_t nextPublished_ = 0;
    bool spoke_ = false;

    // Guards only the results. It may be taken while mutex_ is held, as publishDecoded does, so
    // mutex_ must never be taken while holding this one.
    std::mutex resultsMutex_;
    std::condition_variable_any resultsChanged_;
    std::deque<std::expected<SpeechAnalyzerResult, SpeechEngineError>> results_;
    bool resultsEnded_ = false;
};

}  // namespace

// The pool has to be owned by a shared_ptr, because its leases call weak_from_this. Analyzers
// share ownership, so it can outlive the framework.
PocketSphinxSpeechFramework::PocketSphinxSpeechFramework(fs::path modelRoot, std::vector<PackagedLocale> packaged)
    : modelRoot_(std::move(modelRoot)), packaged_(std::move(packaged)), pool_(std::make_shared<DecoderPool>()) {}

PocketSphinxSpeechFramework::~PocketSphinxSpeechFramework() = default;

// Built at first use and kept for the life of the process, so its callers share the idle decoders
// and cached listings.
std::shared_ptr<PocketSphinxSpeechFramework> PocketSphinxSpeechFramework::shared() {
    static const auto framework = std::make_shared<PocketSphinxSpeechFramework>();
    return framework;
}

std::size_t PocketSphinxSpeechFramework::decodeThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const std::size_t cores = sched_getaffinity(0, sizeof(set), &set) == 0
                                  ? static_cast<std::size_t>(CPU_COUNT(&set))
                                  : static_cast<std::size_t>(std::thread::hardware_concurrency());
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has. The lower bound matters because hardware_concurrency may return 0.
    return std::clamp<std::size_t>(cores, 1, maximumDecodeThreads);
}

std::optional<std::string> PocketSphinxSpeechFramework::canonicalLocale(std::string_view identifier) {
    auto parsed = parseLocale(identifier);
    if (!parsed) return std::nullopt;
    return joined(*parsed);
}

// One reading of a locale folder. An empty model is kept as well, so a folder without a complete
// model is not searched again until it changes.
struct PocketSphinxSpeechFramework::ListedFolder {
    fs::file_time_type modified;
    std::optional<LocaleModel> model;
};

std::optional<PocketSphinxSpeechFramework::LocaleModel> PocketSphinxSpeechFramework::model(const std::string& locale) const {
    const auto canonical = canonicalLocale(locale);
    if (!canonical) return std::nullopt;
    const fs::path folder = modelRoot_ / folderName(*canonical);
    std::error_code error;
    // Read before the folder is listed: a change made during the listing leaves a newer time on
    // disk, so the stored entry no longer matches and is replaced.
    const auto modified = fs::last_write_time(folder, error);
    if (error) return std::nullopt;
    {
        std::lock_guard lock(listingMutex_);
        if (const auto it = listings_.find(folder); it != listings_.end() && it->second->modified == modified)
            return it->second->model;
    }
    auto listed = std::make_shared<ListedFolder>(ListedFolder{modified, listedModel(folder)});
    // A folder changed within the last two seconds is still answered, but not remembered.
    if (!settled(modified)) return listed->model;
    std::lock_guard lock(listingMutex_);
    listings_[folder] = listed;
    return listed->model;
}

// Takes the first match of each kind in name order. "en-us-phone.lm.bin" is passed over as a
// language model, while "en-us.lm.bin" is taken.
std::optional<PocketSphinxSpeechFramework::LocaleModel> PocketSphinxSpeechFramework::listedModel(const fs::path& folder) const {
    LocaleModel found;
    for (const auto& entry : entries(folder)) {
        const auto name = entry.path().filename().string();
        std::error_code error;
        if (entry.is_directory(error) && found.acousticModel.empty() && isAcousticModel(entry.path())) {
            found.acousticModel = entry.path();
        } else if (entry.is_regular_file(error)) {
            // The phonetic language model serves phoneme decoding, not words.
            const bool words = name.find("phone") == std::string::npos;
            if (words && found.languageModel.empty() && (endsWith(name, ".lm.bin") || endsWith(name, ".lm") ||
                                                         endsWith(name, ".lm.DMP")))
                found.languageModel = entry.path();
            else if (found.dictionary.empty() && endsWith(name, ".dict"))
                found.dictionary = entry.path();
        }
    }
    // A model is all three parts or nothing, since the decoder is given all three paths.
    if (found.acousticModel.empty() || found.languageModel.empty() || found.dictionary.empty()) return std::nullopt;
    return found;
}

// Only the candidate names are cached against the root's time. Each is still checked through
// model(), because files added inside a locale folder do not change the modification time of the
// root.
std::vector<std::string> PocketSphinxSpeechFramework::installedLocales() const {
    std::error_code error;
    const auto modified = fs::last_write_time(modelRoot_, error);
    if (error) return {};
    std::vector<std::string> candidates;
    bool cached = false;
    {
        std::lock_guard lock(listingMutex_);
        if (rootListing_ && rootListing_->first == modified) {
            candidates = rootListing_->second;
            cached = true;
        }
    }
    if (!cached) {
        for (const auto& entry : entries(modelRoot_))
            if (auto locale = canonicalLocale(entry.path().filename().string())) candidates.push_back(std::move(*locale));
        if (settled(modified)) {
            std::lock_guard lock(listingMutex_);
            rootListing_.emplace(modified, candidates);
        }
    }
    std::vector<std::string> out;
    for (auto& locale : candidates)
        if (model(locale)) out.push_back(std::move(locale));
    return out;
}

// Installed locales come first in the list, so they win the language-only fallback. An exact match
// beats that: with en-US installed and en-GB only packaged, asking for en-GB gives en-GB.
std::optional<std::string> PocketSphinxSpeechFramework::supportedLocale(const std::string& equivalentTo) {
    const auto wanted = parseLocale(equivalentTo);
    if (!wanted) return std::nullopt;
    std::vector<std::string> known = installedLocales();
    for (const auto& packaged : packaged_) {
        const auto canonical = canonicalLocale(packaged.locale);
        if (canonical && std::find(known.begin(), known.end(), *canonical) == known.end()) known.push_back(*canonical);
    }
    // The same language and region first; then any model of the language, since a recogniser of
    // another region of the same language serves far better than none.
    std::optional<std::string> sameLanguage;
    for (const auto& candidate : known) {
        const auto parsed = parseLocale(candidate);
        if (!parsed || parsed->language != wanted->language) continue;
        // A script is compared only when one was asked for. A request without a region, such as
        // "en", does not match "en-US" here and gets it through the fallback.
        if (parsed->region == wanted->region && (wanted->script.empty() || parsed->script == wanted->script))
            return candidate;
        if (!sameLanguage) sameLanguage = candidate;
    }
    return sameLanguage;
}

// Packaged names are put in canonical form before comparing, so "en_us" and "en-US" count as the
// same locale. An identifier that cannot be parsed is unsupported.
SpeechAssetStatus PocketSphinxSpeechFramework::assetStatus(const std::string& locale) {
    if (model(locale)) return SpeechAssetStatus::installed;
    const auto canonical = canonicalLocale(locale);
    for (const auto& packaged : packaged_)
        if (canonical && canonicalLocale(packaged.locale) == canonical) return SpeechAssetStatus::supported;
    return SpeechAssetStatus::unsupported;
}

std::expected<std::shared_ptr<SpeechAssetInstallationRequest>, SpeechEngineError>
PocketSphinxSpeechFramework::assetInstallationRequest(const std::string& locale) {
    // A null request means that the model is already installed and there is nothing to do.
    if (model(locale)) return nullptr;
    const auto canonical = canonicalLocale(locale);
    for (const auto& packaged : packaged_)
        if (canonical && canonicalLocale(packaged.locale) == canonical)
            return std::make_shared<PackageInstallationRequest>(*canonical, packaged.package);
    return std::unexpected(failure(9, fmt::format("no speech model is available for {}", locale)));
}

// Never fails here: a missing model is passed on as empty and reported by prepareToAnalyze. The
// canonical name is also the pool's key, so different spellings of a locale share decoders.
std::shared_ptr<SpeechAnalyzer> PocketSphinxSpeechFramework::makeAnalyzer(const std::string& locale) {
    const auto canonical = canonicalLocale(locale).value_or(locale);
    return std::make_shared<PocketSphinxAnalyzer>(pool_, canonical, model(canonical), decodeThreads());
}

}  // namespace quorlane
