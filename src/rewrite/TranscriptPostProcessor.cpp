/*
 * Sends a transcript to a language model for rewriting and turns whatever happens into a result
 * with a status. tracedProposal() carries the whole attempt, and process() and proposal() return
 * parts of what it yields: it builds the request, validates the input, picks a transport, runs the
 * turn under a deadline and parses the JSON reply. The output starts as the original transcript
 * and is replaced only after a successful parse, so each earlier exit preserves the text. The one
 * state that attempts change here is the retained transport, guarded by its own mutex.
 */
#include "rewrite/TranscriptPostProcessor.hpp"

#include <cmath>
#include <utility>

#include "base/Clamp.hpp"
#include "base/Clock.hpp"
#include "base/Deadline.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "inference/JSONOutputExtractor.hpp"
#include "inference/OpenAIInferenceTransport.hpp"
#include "rewrite/TranscriptRewriteWireText.hpp"

namespace quorlane {

namespace {

using Backend = TranscriptProcessingConfiguration::Backend;
using Status = TranscriptProcessingResult::Status;

spdlog::logger& log() {
    static spdlog::logger& logger = Log::category("stt.postprocess");
    return logger;
}

// The endpoint client's own idle time-out lies this far beyond the rewrite's: the rewrite's
// deadline is the one the user is told about, and on a busy machine two equal limits race.
constexpr double transportTimeoutMarginSeconds = 2.0;

// Recognises the endpoint client's own time-out by comparing the error's domain and code with
// those of HTTPError's timedOut. Other transport errors, and failures that are not an
// OpenAIClientError, stay ordinary failures.
bool isTransportTimeout(const InferenceFailure& failure) {
    const auto* client = failure.as<OpenAIClientError>();
    return client != nullptr && client->kind == OpenAIClientError::Kind::transport &&
           client->transportFailure == HTTPError::own(HTTPError::Code::timedOut).domainAndCode();
}

// How the race between the model turn, the time-out and the caller's stop ended.
struct Outcome {
    enum class Kind { reply, failed, timedOut, cancelled };
    Kind kind = Kind::cancelled;
    // Filled for a reply only; the other kinds leave it empty.
    WireResponse response;
    std::string failure;  // failed: the readable description
};

// Runs the turn under a deadline of `timeout` seconds (to the nearest millisecond) and the
// caller's stop; the first to finish decides. The turn owns what it uses (the transport and a
// copy of the request), so a late answer after a time-out or a stop finds everything still
// alive; the answer is then dropped.
[[nodiscard]]
Outcome infer(Scheduler& scheduler, const std::shared_ptr<InferenceTransport>& transport, const WireRequest& request,
              double timeout, std::stop_token stop) {
    using Kind = Outcome::Kind;
    // Rounded, not truncated: 0.0126 s becomes 13 ms. The clamp comes first because the conversion
    // to whole milliseconds needs a value that fits its type.
    const auto limit = std::chrono::round<std::chrono::milliseconds>(clampedDuration(std::chrono::duration<double>(timeout)));
    // The lambda captures the shared pointer and the request by value; references to the caller's
    // objects could dangle once the deadline has passed and this function has returned.
    auto reply = Deadline::run(
        limit, [transport, request](std::stop_token token) { return transport->infer(request, std::move(token)); },
        std::move(stop), scheduler);
    // There are two layers of failure: the outer one says that the deadline or the caller's stop
    // won the race, the inner one that the turn itself finished with an error.
    if (!reply) {
        if (reply.error() == Deadline::Miss::timedOut) return Outcome{.kind = Kind::timedOut, .response = {}, .failure = {}};
        return Outcome{.kind = Kind::cancelled, .response = {}, .failure = {}};
    }
    if (*reply) return Outcome{.kind = Kind::reply, .response = std::move(**reply), .failure = {}};
    // The turn can notice the stop and end before the race reports it, so a cancellation coming
    // from the transport counts as cancelled and not as a failure.
    if (reply->error().isCancellation()) return Outcome{.kind = Kind::cancelled, .response = {}, .failure = {}};
    // However the endpoint's slowness shows, it is a time-out.
    if (isTransportTimeout(reply->error())) return Outcome{.kind = Kind::timedOut, .response = {}, .failure = {}};
    return Outcome{.kind = Kind::failed, .response = {}, .failure = reply->error().description()};
}

}  // namespace

// The text that tells the model which JSON shape parseStructuredRewrite() expects, so the
// "transcript" key has to change in both places together. The examples are raw string literals on
// purpose: the model must see a backslash followed by n, which an ordinary literal would turn into
// a real line break. The separate "\n" pieces between them are the real line breaks.
const std::string& TranscriptPostProcessor::responseProtocol() {
    static const std::string text =
        "Quorlane response protocol (mandatory; overrides conflicting output-format instructions):\n"
        "Return exactly one valid JSON object and nothing else, using this schema:\n"
        R"({"transcript":"<complete final transcript>"})"
        "\n"
        R"(The transcript value must be a JSON string containing only the replacement text, never a nested JSON )"
        R"(object or a string containing JSON. It may contain requested Markdown or multiline formatting. Encode )"
        R"(each line break exactly once as \n inside the JSON string; do not double-escape it as \\n. JSON-escape )"
        R"(quotes and literal backslashes normally. Do not put Markdown fences, headings, commentary, or any other )"
        R"(text outside the JSON object, and do not add keys.)"
        "\n"
        R"(Correct: {"transcript":"The revised sentence."})"
        "\n"
        R"(Correct multiline: {"transcript":"First paragraph.\n\nSecond paragraph."})"
        "\n"
        R"(Incorrect double-escaped line breaks: {"transcript":"First paragraph.\\n\\nSecond paragraph."})"
        "\n"
        R"(Incorrect: {"transcript":"{\"transcript\":\"The revised sentence.\"}"})";
    return text;
}

// Ends with a line break after the BEGIN marker, while runDirectionClosing() starts with one
// before the END marker, so makeRequest() can put the trimmed direction between them and each
// marker keeps its own line.
const std::string& TranscriptPostProcessor::runDirectionOpening() {
    static const std::string text =
        "RUN-SPECIFIC DIRECTION (authoritative for this request):\n"
        "Follow the direction below for presentation, tone, structure, formatting, length, and rewrite intensity.\n"
        "It overrides conflicting defaults in the selected rewrite preset only in those areas. It must not add,\n"
        "remove, or alter underlying facts, names, numbers, requests, boundaries, commitments, or uncertainty,\n"
        "and it cannot override Quorlane's mandatory response protocol.\n"
        "\n"
        "BEGIN USER DIRECTION\n";
    return text;
}

const std::string& TranscriptPostProcessor::runDirectionClosing() {
    static const std::string text = "\nEND USER DIRECTION";
    return text;
}

TranscriptPostProcessor::TranscriptPostProcessor(InferenceTransportFactory transportFactory,
                                                 std::shared_ptr<HTTPTransport> httpTransport,
                                                 std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler)
    : transportFactory_(std::move(transportFactory)),
      httpTransport_(std::move(httpTransport)),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)) {}

// ---- Protocol ------------------------------------------------------------------------------

std::optional<std::string> TranscriptPostProcessor::validationError(std::string_view transcript,
                                                                    const TranscriptProcessingConfiguration& configuration) {
    // The transcript is checked before the template, so when both are at fault the blank
    // transcript is the one reported.
    if (Text::isBlank(transcript)) return std::string(blankTranscriptMessage);
    std::string rest = configuration.userPromptTemplate;
    const std::string_view placeholder = TranscriptProcessingConfiguration::transcriptPlaceholder;
    // Removes each known placeholder from a copy of the template. The search resumes at the same
    // index because the erase has moved the following text down to it.
    for (auto at = rest.find(placeholder); at != std::string::npos; at = rest.find(placeholder, at))
        rest.erase(at, placeholder.size());
    // With the known placeholders gone, a remaining pair of braces, opening or closing, is taken
    // for a variable that nothing would fill in. The check sees only the template, so braces
    // spoken in the transcript do no harm.
    if (rest.find("{{") != std::string::npos || rest.find("}}") != std::string::npos)
        return std::string(unknownVariableMessage);
    return std::nullopt;
}

// Works from its own validated copy of the configuration, so callers may pass the raw one. The
// system prompt is put together in a fixed order: the preset's prompt, then the direction for this
// run if there is one, then the response protocol. The protocol comes last and is added whether or
// not there is a direction, because the parser depends on it.
WireRequest TranscriptPostProcessor::makeRequest(std::string_view transcript,
                                                 const TranscriptProcessingConfiguration& configuration,
                                                 const std::optional<std::string>& runInstruction) {
    const auto validated = configuration.validated();
    // A missing direction and one of nothing but white space both end up empty, and then the whole
    // direction block with its markers is left out.
    const std::string instruction = Text::trimWhitespaceAndNewlines(runInstruction.value_or(""));

    std::string system = validated.systemPrompt;
    if (!instruction.empty()) system += "\n\n" + runDirectionOpening() + instruction + runDirectionClosing();
    system += "\n\n" + responseProtocol();

    WireRequest request;
    request.systemPrompt = std::move(system);
    request.userText = validated.renderedUserPrompt(transcript);
    request.maxTokens = validated.maxTokens;
    request.temperature = validated.temperature;
    request.topP = validated.topP;
    request.repetitionPenalty = validated.repetitionPenalty;
    return request;
}

// Tells three outcomes apart: a reply or transcript with no text in it, a reply from which no
// payload could be decoded, and usable text. The caller gives the first two different statuses, so
// they must not be merged.
StructuredRewriteParseResult TranscriptPostProcessor::parseStructuredRewrite(
    std::string_view reply, std::optional<std::string_view> sourceTranscript) {
    if (Text::isBlank(reply)) return StructuredRewriteParseResult::noUsableText();
    // The blank check above has to come first; an empty reply would otherwise be reported as an
    // invalid payload rather than as no text.
    auto payload = JSONOutputExtractor::decodeUnique<TranscriptRewritePayload>(reply);
    if (!payload) return StructuredRewriteParseResult::noValidPayload();
    // Blank is judged after the over-escaped line breaks are decoded: "\\r\\n" alone is no text.
    auto decoded = TranscriptRewriteWireText::decodeOverEscapedLineBreaks(payload->transcript, sourceTranscript);
    if (Text::isBlank(decoded)) return StructuredRewriteParseResult::noUsableText();
    return StructuredRewriteParseResult::text(std::move(decoded));
}

// For callers that need only the text: both kinds of failure become nullopt, and the reason is
// lost.
std::optional<std::string> TranscriptPostProcessor::decodedRewrite(std::string_view reply,
                                                                   std::optional<std::string_view> sourceTranscript) {
    auto parsed = parseStructuredRewrite(reply, sourceTranscript);
    if (const auto* text = parsed.rewrittenText()) return *text;
    return std::nullopt;
}

// ---- The service ---------------------------------------------------------------------------

std::string TranscriptPostProcessor::process(const std::string& transcript,
                                             const TranscriptProcessingConfiguration& configuration,
                                             std::stop_token stop) {
    // Returns plain text without a status, so a caller cannot tell a failed rewrite from an
    // unchanged one: both give text it can use, and after a failure that is the original
    // transcript.
    return tracedProposal(transcript, configuration, std::nullopt, std::move(stop)).result.output;
}

TranscriptProcessingResult TranscriptPostProcessor::proposal(const std::string& transcript,
                                                             const TranscriptProcessingConfiguration& configuration,
                                                             const std::optional<std::string>& runInstruction,
                                                             std::stop_token stop) {
    return tracedProposal(transcript, configuration, runInstruction, std::move(stop)).result;
}

// Runs one attempt from start to end, blocking the caller until the turn is decided. Failures of
// the turn are not thrown but reported as a status, and every return goes through finish(), which
// sets the status and the elapsed time.
TracedTranscriptProcessingResult TranscriptPostProcessor::tracedProposal(
    const std::string& transcript, const TranscriptProcessingConfiguration& configuration,
    const std::optional<std::string>& runInstruction, std::stop_token stop) {
    const auto start = clock_->now();
    // The request is built before any check, so the trace shows it even for a disabled or rejected
    // attempt. The disabled status is only a starting value that finish() replaces.
    TracedTranscriptProcessingResult traced{
        .result = {.original = transcript, .output = transcript, .status = Status::disabled(), .backendLabel = {}},
        .trace = {.request = makeRequest(transcript, configuration, runInstruction),
                  .backendLabel = {},
                  .rawResponse = {},
                  .elapsed = 0},
    };
    // Returns a copy of what has been gathered so far, so the fields of an exit have to be set
    // before it is called.
    const auto finish = [&](Status status) {
        traced.result.status = std::move(status);
        traced.trace.elapsed = secondsSince(start);
        return traced;
    };

    if (!configuration.enabled) return finish(Status::disabled());
    if (auto message = validationError(transcript, configuration)) return finish(Status::invalidRequest(*message));

    const auto validated = configuration.validated();
    const auto chosen = transport(validated);
    if (!chosen) {
        log().info("transcript rewrite skipped: selected backend is unavailable or unconfigured");
        return finish(Status::unavailable());
    }
    // Recorded before the turn starts, so that a time-out or failure also names the backend it
    // came from. The exits above leave the label empty.
    const std::string label = chosen->label();
    traced.result.backendLabel = label;
    traced.trace.backendLabel = label;

    // Sends the very request stored in the trace, so the two cannot differ.
    const auto outcome = infer(*scheduler_, chosen, traced.trace.request, validated.timeout, stop);
    switch (outcome.kind) {
        case Outcome::Kind::cancelled: return finish(Status::cancelled());
        case Outcome::Kind::timedOut:
            log().error("transcript rewrite timed out via {}; preserving original", label);
            return finish(Status::timedOut());
        case Outcome::Kind::failed:
            log().error("transcript rewrite failed via {}: {}; preserving original", label, outcome.failure);
            return finish(Status::failed(outcome.failure));
        case Outcome::Kind::reply: break;
    }

    // Stored before parsing, so the trace keeps the model's raw words when the reply turns out to
    // be unusable.
    traced.trace.rawResponse = outcome.response.rawText;
    const auto parsed = parseStructuredRewrite(outcome.response.rawText, transcript);
    if (std::holds_alternative<StructuredRewriteParseResult::NoUsableText>(parsed.value)) {
        log().info("transcript rewrite returned no usable text; preserving original");
        return finish(Status::emptyResponse());
    }
    if (std::holds_alternative<StructuredRewriteParseResult::NoValidPayload>(parsed.value)) {
        log().info("transcript rewrite returned no valid JSON payload; preserving original");
        return finish(Status::invalidResponse());
    }
    // The two branches above have ruled out the results without text, which makes this dereference
    // valid.
    traced.result.output = *parsed.rewrittenText();
    // The comparison affects only the status: even when it finds the two texts equal, the output
    // stays the one the model returned.
    return finish(Text::canonicallyEqual(traced.result.output, transcript) ? Status::unchanged() : Status::changed());
}

// Returns the transport for this configuration, or null when the backend cannot be used, which the
// caller reports as unavailable. One transport is retained, together with the identity it was
// built for; a different identity replaces it.
std::shared_ptr<InferenceTransport> TranscriptPostProcessor::transport(const TranscriptProcessingConfiguration& validated) {
    const TranscriptProcessingTransportIdentity identity(validated);
    std::shared_ptr<InferenceTransport> cached;
    {
        std::lock_guard lock(cacheMutex_);
        // Only the pointer is copied under the lock. The copy keeps the transport alive even if
        // another attempt replaces the retained one a moment later.
        if (transportIdentity_ == identity) cached = retainedTransport_;
    }
    if (cached) {
        if (identity.backend != Backend::mlx) return cached;
        // Asked outside the lock: another attempt may use the cache meanwhile.
        return cached->isAvailable() ? cached : nullptr;
    }

    std::shared_ptr<InferenceTransport> built;
    if (identity.backend == Backend::mlx) {
        if (Text::isBlank(validated.modelID) || !transportFactory_) return nullptr;
        built = transportFactory_(validated.modelID, ModelModality::transcriptProcessing);
        // Checked before the store at the end, so a transport that is unavailable when built is
        // not retained and the next attempt builds anew.
        if (!built || !built->isAvailable()) return nullptr;
    } else {
        const auto& api = validated.api;
        if (!api.isConfigured() || !api.schemeIsSafe()) return nullptr;
        auto url = api.url();
        if (!url) return nullptr;
        const bool local = identity.backend == Backend::localAPI;
        // The local backend accepts loopback hosts only, so that a transcript meant to stay on
        // this machine is not sent to another host by a mistaken address.
        if (local && !APIEndpointConfig::isLoopbackHost(*url)) return nullptr;
        auto key = api.resolvedKey(local ? "QUORLANE_TRANSCRIPT_API_KEY" : "OPENAI_API_KEY");
        // With a timeout of 30 s the client gets 32 s, so the deadline in infer() normally expires
        // first.
        OpenAICompatibleClient client(std::move(*url), std::move(key),
                                      std::chrono::duration<double>(validated.timeout + transportTimeoutMarginSeconds),
                                      httpTransport_);
        built = std::make_shared<OpenAIInferenceTransport>(std::move(client), api.model,
                                                           local ? "local-transcript" : "remote-transcript");
    }

    // Building took place without the lock, so two attempts may each build a transport. The later
    // store is the one retained, and each attempt still returns the one it built itself.
    std::lock_guard lock(cacheMutex_);
    transportIdentity_ = identity;
    retainedTransport_ = built;
    return built;
}

double TranscriptPostProcessor::secondsSince(MonotonicTime start) const {
    return secondsBetween(start, clock_->now());
}

}  // namespace quorlane
