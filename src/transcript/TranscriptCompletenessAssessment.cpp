/*
 * Picks the single warning sentence for a suspicious assessment.
 */
#include "transcript/TranscriptCompletenessAssessment.hpp"

#include <algorithm>

namespace quorlane {

std::optional<std::string> TranscriptCompletenessAssessment::userFacingReason() const {
    if (status != Status::suspicious) return std::nullopt;
    const auto has = [&](Reason r) { return std::find(reasons.begin(), reasons.end(), r) != reasons.end(); };
    // The order sets the priority: a cut-off transcript often has both reasons, and the missing
    // ending says more than the length.
    if (has(Reason::missingPeerEnding)) return "May be truncated \u2014 other engines include a longer ending";
    if (has(Reason::muchShorterThanPeers)) return "Much shorter than the other engine results";
    return "Low coverage compared with the other engine results";
}

}  // namespace quorlane
