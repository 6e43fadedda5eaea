#pragma once

#include <string>
#include <utility>

namespace quorlane {

// The safety gate's answer for one action.
class GateDecision {
public:
    enum class Kind {
        dryRun,             // do not execute; text() is the preview of what would have been done
        needsConfirmation,  // execute only if the user agrees to the prompt in text()
        deny,               // do not execute; text() says why
        allow,              // execute
    };

    static GateDecision dryRun(std::string preview) { return GateDecision(Kind::dryRun, std::move(preview)); }
    static GateDecision needsConfirmation(std::string prompt) {
        return GateDecision(Kind::needsConfirmation, std::move(prompt));
    }
    static GateDecision deny(std::string reason) { return GateDecision(Kind::deny, std::move(reason)); }
    static GateDecision allow() { return GateDecision(Kind::allow, {}); }

    Kind kind() const { return kind_; }
    // The preview, prompt or reason; empty for allow.
    const std::string& text() const { return text_; }

    bool operator==(const GateDecision&) const = default;

private:
    GateDecision(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace quorlane
