#pragma once

#include <optional>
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
    // For `kept`, where the keys that went are known to be in: the part not typed, which is what
    // is kept. None: the whole take is kept.
    std::optional<std::string> rest;

    static TypingOutcome typed() { return {Status::typed, {}, {}}; }
    static TypingOutcome failedToType() { return {Status::failed, {}, {}}; }
    static TypingOutcome keptBecause(std::string why) { return {Status::kept, std::move(why), {}}; }
    static TypingOutcome restKeptBecause(std::string why, std::string rest) {
        return {Status::kept, std::move(why), std::move(rest)};
    }
};

}  // namespace quorlane
