/*
 * Wraps a single task and forwards to it for the prompt, display name and id, so the request holds
 * no text of its own.
 */
#pragma once

#include <expected>
#include <string>

#include "agent/LocateAnythingTask.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// One question to the grounding model.
struct LocateAnythingRequest {
    LocateAnythingTask task;

    static LocateAnythingRequest phraseAll(std::string phrase) { return {LocateAnythingTask::phraseAll(std::move(phrase))}; }

    std::string prompt() const { return task.prompt(); }
    std::string displayName() const { return task.displayName(); }
    std::string taskID() const { return task.id(); }

    // {"task": task}.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<LocateAnythingRequest, JsonDecodeError> fromJson(const nlohmann::json& value);

    // Compares the task alone, so two requests built from the same phrase are equal.
    bool operator==(const LocateAnythingRequest&) const = default;
};

}  // namespace quorlane
