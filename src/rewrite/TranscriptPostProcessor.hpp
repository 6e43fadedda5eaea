#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "inference/InferenceTransport.hpp"
#include "inference/WireRequest.hpp"
#include "net/HTTPTransport.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptProcessingResult.hpp"
#include "rewrite/TranscriptProcessingTransportIdentity.hpp"
#include "rewrite/TranscriptRewritePayload.hpp"

namespace quorlane {

// The optional language-model rewrite of a finished transcript. It never loses text: whatever
// goes wrong, the result carries the dictated transcript unchanged with a status saying why;
// only a valid, non-blank reply replaces it.
//
// Calls block until the attempt ends (at most the configured time-out after the request goes
// out): make them off the main thread. A stop request ends the attempt at once as cancelled.
// The model turn runs under a Deadline (on the shared pool) and is never waited for once it has
// lost the race against the time-out or the stop: it holds its own references to the transport
// and the request, and its late answer is dropped.
class TranscriptPostProcessor {
public:
    static constexpr std::string_view blankTranscriptMessage = "Enter a source transcript before running the rewrite.";
    static constexpr std::string_view unknownVariableMessage =
        "The transcript prompt template contains an unknown or incomplete variable. Use {{transcript}} or remove "
        "the double braces.";

    // The fixed texts of the system prompt.
    static const std::string& responseProtocol();
    static const std::string& runDirectionOpening();
    static const std::string& runDirectionClosing();

    // `transportFactory` builds on-device transports (this build's answers none); endpoint
    // clients send through `httpTransport`. The time-out runs on `scheduler`, elapsed time on
    // `clock`.
    TranscriptPostProcessor(InferenceTransportFactory transportFactory, std::shared_ptr<HTTPTransport> httpTransport,
                            std::shared_ptr<Clock> clock = Clock::system(),
                            std::shared_ptr<Scheduler> scheduler = Scheduler::system());
    virtual ~TranscriptPostProcessor() = default;
    TranscriptPostProcessor(const TranscriptPostProcessor&) = delete;
    TranscriptPostProcessor& operator=(const TranscriptPostProcessor&) = delete;

    // The text to use: the rewrite when the attempt produced one, else the transcript as given.
    virtual std::string process(const std::string& transcript, const TranscriptProcessingConfiguration& configuration,
                                std::stop_token stop = {});
    virtual TranscriptProcessingResult proposal(const std::string& transcript,
                                                const TranscriptProcessingConfiguration& configuration,
                                                const std::optional<std::string>& runInstruction = std::nullopt,
                                                std::stop_token stop = {});
    // The whole attempt with its request, raw reply and time. Never fails: every failure is a status.
    virtual TracedTranscriptProcessingResult tracedProposal(const std::string& transcript,
                                                            const TranscriptProcessingConfiguration& configuration,
                                                            const std::optional<std::string>& runInstruction = std::nullopt,
                                                            std::stop_token stop = {});

    // ---- The request and reply protocol (pure) ----

    // The first message that makes the attempt invalid: a blank transcript, or a template with
    // double braces other than the transcript placeholder. None when it is valid.
    static std::optional<std::string> validationError(std::string_view transcript,
                                                      const TranscriptProcessingConfiguration& configuration);
    // The request of an attempt, also of one that is disabled or invalid: the system prompt,
    // the trimmed run instruction in its direction block when there is one, and the response
    // protocol, a blank line apart; the rendered user template; the validated sampling values.
    static WireRequest makeRequest(std::string_view transcript, const TranscriptProcessingConfiguration& configuration,
                                   const std::optional<std::string>& runInstruction = std::nullopt);
    // Reads a reply by the one-object contract: a blank reply or a blank payload text is no
    // usable text; no payload object, or more than one, is no valid payload; otherwise the
    // payload's text (untrimmed) with over-escaped line breaks repaired.
    static StructuredRewriteParseResult parseStructuredRewrite(std::string_view reply,
                                                               std::optional<std::string_view> sourceTranscript);
    static std::optional<std::string> decodedRewrite(std::string_view reply,
                                                     std::optional<std::string_view> sourceTranscript);

protected:
    // The cached transport while the configuration's identity is unchanged, else a new one; none
    // when the backend cannot serve (an unconfigured or unsafe endpoint, a non-loopback host for
    // the local backend, a blank on-device model, no runtime, a transport not available).
    virtual std::shared_ptr<InferenceTransport> transport(const TranscriptProcessingConfiguration& validated);

private:
    double secondsSince(MonotonicTime start) const;

    InferenceTransportFactory transportFactory_;
    std::shared_ptr<HTTPTransport> httpTransport_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Scheduler> scheduler_;

    std::mutex cacheMutex_;
    std::optional<TranscriptProcessingTransportIdentity> transportIdentity_;
    std::shared_ptr<InferenceTransport> retainedTransport_;
};

}  // namespace quorlane
