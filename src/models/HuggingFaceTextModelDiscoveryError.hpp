#pragma once

#include <cstdint>
#include <string>

#include "net/HTTPTransport.hpp"

namespace quorlane {

// Why a Hub text-model search failed; `description()` is what the browser shows.
struct HuggingFaceTextModelDiscoveryError {
    enum class Kind {
        httpStatus,       // `status`: "Hugging Face returned HTTP 429."
        invalidQuery,     // "Enter a Hugging Face repository id or search term."
        invalidResponse,  // "Hugging Face returned an unreadable model catalog response."
        transport,        // `transportError`, passed on as the transport gave it
    };

    Kind kind = Kind::invalidResponse;
    std::int64_t status = 0;
    HTTPError transportError;

    static HuggingFaceTextModelDiscoveryError httpStatus(std::int64_t status) { return {Kind::httpStatus, status, {}}; }
    static HuggingFaceTextModelDiscoveryError invalidQuery() { return {Kind::invalidQuery, 0, {}}; }
    static HuggingFaceTextModelDiscoveryError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }
    static HuggingFaceTextModelDiscoveryError transport(HTTPError error) { return {Kind::transport, 0, std::move(error)}; }

    std::string description() const;

    bool operator==(const HuggingFaceTextModelDiscoveryError& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::httpStatus) return status == other.status;
        if (kind == Kind::transport) return transportError == other.transportError;
        return true;
    }
};

}  // namespace quorlane
