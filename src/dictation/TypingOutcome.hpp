#pragma once

#include <string>
#include <utility>

namespace quorlane {

// What became of a take typed key by key.
struct TypingOutcome {
    enum class Status {
        typed,
        // Stopped for the keyboard's sake (another client held it, or the window lost it while
        // typing): the take is kept for the person and `why` is said. Some keys may have gone.
        kept,
        failed,  // not typed: no display, a character no key types
    };
    Status status = Status::failed;
    // For `kept`: one sentence, counting characters typed, never quoting them.
    std::string why;

    static TypingOutcome typed() { return {Status::typed, {}}; }
    static TypingOutcome failedToType() { return {Status::failed, {}}; }
    static TypingOutcome keptBecause(std::string why) { return {Status::kept, std::move(why)}; }
};

}  // namespace quorlane
