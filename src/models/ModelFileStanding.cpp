/*
 * Turns the facts gathered about a file into one verdict by plain case analysis, reading no disk
 * and keeping no state. Ownership is settled first, then size; the digest counts only when the
 * size is as recorded.
 */
#include "models/ModelFileStanding.hpp"

#include <utility>

namespace quorlane::ModelFileStanding {

// A Hub record that is garbage still makes the file ours, while a garbage download record alone
// does not.
bool isOurs(const Facts& facts) {
    return facts.listed != Record::none || facts.downloadRecord == Record::describes;
}

Standing decide(const Facts& facts) {
    const bool ours = isOurs(facts);
    // A size other than the recorded one needs no reading: not the file the Hub listed.
    if (facts.size != Size::asRecorded) {
        if (!ours) return {Verdict::persons, false};
        return {facts.size == Size::shorter ? Verdict::incomplete : Verdict::damaged, true};
    }
    switch (facts.digest) {
        case Digest::matches: return {Verdict::good, ours};
        case Digest::differs: return {ours ? Verdict::damaged : Verdict::persons, ours};
        case Digest::unknown: return {Verdict::unproved, ours};
    }
    std::unreachable();
}

std::string_view name(Verdict verdict) {
    switch (verdict) {
        case Verdict::good: return "good";
        case Verdict::damaged: return "damaged";
        case Verdict::incomplete: return "incomplete";
        case Verdict::unproved: return "unproved";
        case Verdict::persons: return "the person's";
    }
    std::unreachable();
}

}  // namespace quorlane::ModelFileStanding
