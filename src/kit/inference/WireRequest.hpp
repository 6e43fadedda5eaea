#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorlane {

// One function tool offered to a model: the whole JSON text of its definition in the shape the
// server expects ({"type": "function", "function": {...}}).
struct WireToolSpec {
    std::string json;
    bool operator==(const WireToolSpec&) const = default;
};

// How the agent's previous step went, as the next planning turn sees it.
struct OutcomeFeedback {
    std::string actionPreview;
    bool executed = false;
    std::string note;
    std::optional<bool> verified;
    std::optional<std::string> groundTruth;
    bool operator==(const OutcomeFeedback&) const = default;
};

// What to send to a model, without naming any server protocol.
struct WireRequest {
    std::string systemPrompt;  // empty: no system message
    std::string userText;
    std::optional<std::string> image;  // PNG bytes
    std::int64_t maxTokens = 0;
    std::optional<std::vector<WireToolSpec>> toolSpecs;  // absent or empty: a plain completion
    std::optional<OutcomeFeedback> outcome;
    std::optional<double> temperature;  // absent: the transport's default
    std::optional<double> topP;
    std::optional<double> repetitionPenalty;

    bool operator==(const WireRequest&) const = default;
};

}  // namespace quorlane
