#pragma once

#include <string>

namespace quorlane {

// A verifier's answer about one executed action.
struct ActionVerification {
    bool confirmed = false;  // the expected effect was seen
    std::string state;       // what was observed; the loop passes it on as ground truth

    bool operator==(const ActionVerification&) const = default;
};

}  // namespace quorlane
