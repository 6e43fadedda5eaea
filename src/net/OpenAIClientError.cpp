/*
 * Builds and recognises transport failures by their "<domain> <code>" text, so the code in
 * HTTPError is the one source for both sides: a cancellation is "quorlane.http 1", a time-out
 * "quorlane.http 2".
 */
#include "net/OpenAIClientError.hpp"

#include <utility>

#include "net/HTTPTransport.hpp"

namespace quorlane {

std::string WireEncodingError::domainAndCode() const { return std::string(domain) + " " + std::to_string(code); }

OpenAIClientError OpenAIClientError::cancelled() {
    return transport(HTTPError::own(HTTPError::Code::cancelled).domainAndCode());
}

// Compares every field, so a cancellation must be built by `cancelled` or carry exactly the same
// values.
bool OpenAIClientError::isCancellation() const { return *this == cancelled(); }

bool OpenAIClientError::isTimedOut() const {
    return kind == Kind::transport && transportFailure == HTTPError::own(HTTPError::Code::timedOut).domainAndCode();
}

std::string OpenAIClientError::description() const {
    switch (kind) {
        case Kind::http: return "HTTP status " + std::to_string(status);
        case Kind::transport: return "transport failure " + transportFailure;
        case Kind::malformedResponse: return "malformed response";
        case Kind::encoding: return "request could not be encoded: " + encodingMessage;
    }
    // Each kind returns above; a new kind needs its own case, because reaching this point is
    // undefined behaviour.
    std::unreachable();
}

}  // namespace quorlane
