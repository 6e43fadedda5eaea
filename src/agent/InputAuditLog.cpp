/*
 * Keeps two growing lists, postings and arrivals, and joins them by sequence number only when a
 * report is asked for. stampValue numbers a posting and returns the value its event is to carry;
 * decode turns that value back into the number an observer puts into Observed::seq. One mutex
 * guards both lists, the counter and the observer flag, while the clock and the start time are
 * fixed at construction. Posting times come from the clock and arrival times from the caller, so
 * latencies mean something only if both share one time base.
 */
#include "agent/InputAuditLog.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// Milliseconds, halves away from zero.
std::int64_t auditMs(MonotonicTime from, MonotonicTime to) {
    // A plain cast would cut 249.6 to 249; llround gives 250.
    return static_cast<std::int64_t>(std::llround(secondsBetween(from, to) * 1000));
}

}  // namespace

// Members initialise in declaration order, so clock_ must stay declared before start_, which reads
// it. The clock must not be null.
InputAuditLog::InputAuditLog(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)), start_(clock_->now()) {}

std::int64_t InputAuditLog::stampValue(std::string label) {
    std::lock_guard lock(mutex_);
    ++seqCounter_;
    // The clock is read under the lock, so posted_ is in order of both sequence number and time.
    posted_.push_back(Posted{seqCounter_, clock_->now(), std::move(label)});
    // The first posting is number 1, and the third is stamped 0x51524C4E00000003. The tag stays
    // intact while the counter fits in 32 bits.
    return static_cast<std::int64_t>((tag << 32) + seqCounter_);
}

std::optional<std::uint64_t> InputAuditLog::decode(std::int64_t userData) {
    const auto value = static_cast<std::uint64_t>(userData);
    // The shift works on the unsigned value, so a negative input brings in zeros and not copies of
    // its sign bit.
    if ((value >> 32) != tag) return std::nullopt;
    return value & 0xFFFFFFFFULL;
}

void InputAuditLog::attachObserver() {
    std::lock_guard lock(mutex_);
    observerAttached_ = true;
}

bool InputAuditLog::isObserved() const {
    std::lock_guard lock(mutex_);
    return observerAttached_;
}

void InputAuditLog::recordObserved(Observed observed) {
    // Masked before it is stored, so neither snapshot nor report can give out the characters. An
    // empty string stays empty, which lets report leave out the quotes.
    if (!observed.chars.empty()) observed.chars = std::string(Log::privateValue);
    std::lock_guard lock(mutex_);
    observerAttached_ = true;
    observed_.push_back(std::move(observed));
}

std::pair<std::vector<InputAuditLog::Posted>, std::vector<InputAuditLog::Observed>> InputAuditLog::snapshot() const {
    std::lock_guard lock(mutex_);
    return {posted_, observed_};
}

std::string InputAuditLog::report() const {
    std::vector<Posted> posted;
    std::vector<Observed> observed;
    bool watched = false;
    {
        // Lists and flag are copied in one go, so they agree with each other, and the formatting
        // below does not hold up threads that post or record.
        std::lock_guard lock(mutex_);
        posted = posted_;
        observed = observed_;
        watched = observerAttached_;
    }
    struct Delivery {
        MonotonicTime at;
        std::int64_t rank = 0;
    };
    std::map<std::uint64_t, Delivery> delivered;
    std::int64_t nextRank = 0;
    // Only the first arrival of a number counts; a repeat changes neither its time nor the ranks.
    // Ranks run from 0 in the order of recording.
    for (const auto& o : observed)
        if (o.seq && !delivered.contains(*o.seq)) delivered.emplace(*o.seq, Delivery{o.at, nextRank++});
    std::size_t dropped = 0;
    for (const auto& p : posted)
        if (!delivered.contains(p.seq)) ++dropped;

    std::vector<std::string> lines;
    if (watched)
        lines.push_back(fmt::format("== INPUT AUDIT ==  {} posted · {} observed · {} dropped (ms from start)",
                                    posted.size(), observed.size(), dropped));
    else
        lines.push_back(fmt::format("== INPUT AUDIT ==  {} posted · delivery not observed (ms from start)", posted.size()));
    lines.push_back("  seq  posted    label                          delivered  Δlatency  notes");
    std::int64_t highestRank = -1;
    for (const auto& p : posted) {
        const auto found = delivered.find(p.seq);
        std::string deliveredText = "—";
        std::string latencyText = "—";
        std::vector<std::string> notes;
        if (found == delivered.end()) {
            if (watched) notes.emplace_back("DROPPED");
        } else {
            deliveredText = fmt::format("+{}ms", auditMs(start_, found->second.at));
            const std::int64_t latency = auditMs(p.at, found->second.at);
            latencyText = fmt::format("{}ms", latency);
            // Postings are walked in sequence order, so ranks should rise. If 1, 2, 3 arrive as 2,
            // 1, 3, their ranks are 1, 0, 2, and #2 gets the note because 0 is below the 1 already
            // seen.
            if (found->second.rank < highestRank) notes.emplace_back("OUT-OF-ORDER");
            highestRank = std::max(highestRank, found->second.rank);
            // Exactly 250 ms is still on time; 251 is late.
            if (latency > lateAfterMs) notes.emplace_back("LATE");
        }
        // Widths count characters: the dash and the delta are one character of several bytes.
        const auto padded = [](const std::string& text, std::size_t width) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so the
            // three-byte dash counts as one. Text wider than its column is kept whole.
            std::size_t characters = 0;
            for (const char c : text)
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
            return characters >= width ? text : text + std::string(width - characters, ' ');
        };
        lines.push_back(fmt::format("  #{:<3} +{:<7}ms {} {} {} {}", p.seq, auditMs(start_, p.at), padded(p.label, 30),
                                    padded(deliveredText, 10), padded(latencyText, 9), fmt::join(notes, " · ")));
    }
    bool foreignHeader = false;
    for (const auto& o : observed) {
        if (o.seq) continue;
        if (!foreignHeader) {
            lines.push_back("  -- observed input NOT synthesized by us (real keystrokes / other source) --");
            foreignHeader = true;
        }
        std::string line = fmt::format("     +{}ms  {} keycode={}", auditMs(start_, o.at), o.kind, o.keycode);
        if (!o.chars.empty()) line += " '" + o.chars + "'";
        lines.push_back(std::move(line));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace quorlane
