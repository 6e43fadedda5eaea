/*
 * Turns a failed Hub search into one sentence for display, filling in the number for an HTTP
 * failure and letting a transport failure word itself.
 */
#include "models/HuggingFaceTextModelDiscoveryError.hpp"

#include <fmt/format.h>
#include <utility>

namespace quorlane {

std::string HuggingFaceTextModelDiscoveryError::description() const {
    switch (kind) {
        case Kind::httpStatus: return fmt::format("Hugging Face returned HTTP {}.", status);
        case Kind::invalidQuery: return "Enter a Hugging Face repository id or search term.";
        case Kind::invalidResponse: return "Hugging Face returned an unreadable model catalog response.";
        case Kind::transport: return transportError.description();
    }
    // A kind added without a case lands here, which is undefined behaviour.
    std::unreachable();
}

}  // namespace quorlane
