#pragma once

#include <string>
#include <utility>

namespace quorlane {

// How one rewrite attempt ended. Every case but `changed` means the dictated text stands.
struct TranscriptProcessingStatus {
    enum class Kind {
        invalidRequest,   // the input is not valid for a rewrite; the message says why
        failed,           // the model call failed; the message describes the failure
        changed,          // a valid reply whose text differs from the input
        unchanged,        // a valid reply whose text equals the input
        disabled,         // the rewrite is off in the settings used
        unavailable,      // no model could be reached for the selected backend
        timedOut,
        emptyResponse,    // the reply, or the transcript in it, was blank
        invalidResponse,  // not exactly one valid JSON object of the required form
        cancelled,
    };

    Kind kind = Kind::disabled;
    std::string message;  // invalidRequest and failed only

    static TranscriptProcessingStatus invalidRequest(std::string message) {
        return {Kind::invalidRequest, std::move(message)};
    }
    static TranscriptProcessingStatus failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static TranscriptProcessingStatus changed() { return {Kind::changed, {}}; }
    static TranscriptProcessingStatus unchanged() { return {Kind::unchanged, {}}; }
    static TranscriptProcessingStatus disabled() { return {Kind::disabled, {}}; }
    static TranscriptProcessingStatus unavailable() { return {Kind::unavailable, {}}; }
    static TranscriptProcessingStatus timedOut() { return {Kind::timedOut, {}}; }
    static TranscriptProcessingStatus emptyResponse() { return {Kind::emptyResponse, {}}; }
    static TranscriptProcessingStatus invalidResponse() { return {Kind::invalidResponse, {}}; }
    static TranscriptProcessingStatus cancelled() { return {Kind::cancelled, {}}; }

    bool operator==(const TranscriptProcessingStatus& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::invalidRequest || kind == Kind::failed) return message == other.message;
        return true;
    }
};

}  // namespace quorlane
