/*
 * Forwards each question to whichever error the variant holds, so every alternative type must
 * offer `isCancellation` and `description`.
 */
#include "kit/inference/InferenceFailure.hpp"

namespace quorlane {

bool InferenceFailure::isCancellation() const {
    return std::visit([](const auto& error) { return error.isCancellation(); }, value);
}

std::string InferenceFailure::description() const {
    return std::visit([](const auto& error) { return error.description(); }, value);
}

}  // namespace quorlane
