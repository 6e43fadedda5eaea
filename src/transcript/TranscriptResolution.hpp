#pragma once

#include <string>
#include <variant>
#include <vector>

#include "transcript/TranscriptGroup.hpp"

namespace quorlane {

// The outcome of an arbitration: one text to type, or the groups the user chooses from.
class TranscriptResolution {
public:
    struct Agreed {
        std::string text;
        bool operator==(const Agreed& other) const;  // by canonical equivalence
    };
    struct Diverged {
        std::vector<TranscriptGroup> groups;
        bool operator==(const Diverged&) const = default;
    };

    static TranscriptResolution agreed(std::string text) { return TranscriptResolution(Agreed{std::move(text)}); }
    static TranscriptResolution diverged(std::vector<TranscriptGroup> groups) {
        return TranscriptResolution(Diverged{std::move(groups)});
    }

    bool isAgreed() const { return std::holds_alternative<Agreed>(value_); }
    bool isDiverged() const { return std::holds_alternative<Diverged>(value_); }
    // The agreed text, or null when the engines diverged.
    const std::string* agreedText() const {
        const auto* a = std::get_if<Agreed>(&value_);
        return a ? &a->text : nullptr;
    }
    // The groups to choose from, or null when the engines agreed.
    const std::vector<TranscriptGroup>* divergedGroups() const {
        const auto* d = std::get_if<Diverged>(&value_);
        return d ? &d->groups : nullptr;
    }

    bool operator==(const TranscriptResolution&) const = default;

private:
    explicit TranscriptResolution(std::variant<Agreed, Diverged> value) : value_(std::move(value)) {}
    std::variant<Agreed, Diverged> value_;
};

}  // namespace quorlane
