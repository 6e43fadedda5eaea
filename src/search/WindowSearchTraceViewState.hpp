#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// What the trace overlay draws: one text line per pipeline stage.
struct WindowSearchTraceViewState {
    struct Row {
        std::string stage;   // the stage's raw value, as in "capture"
        std::string title;   // the stage's display name
        std::string status;  // "pending", "active", "done" or "failed"
        std::string glyph;
        std::string detail;
        std::string elapsedText;  // as in "1.2s"; empty before the stage reported

        const std::string& id() const { return stage; }

        nlohmann::json toJson() const;
        [[nodiscard]] static std::expected<Row, JsonDecodeError> fromJson(const nlohmann::json& value);
        bool operator==(const Row&) const = default;
    };

    std::string query;
    bool isFinished = false;
    std::vector<Row> rows;

    // Every key always written and required.
    nlohmann::json toJson() const;
    [[nodiscard]]
    static std::expected<WindowSearchTraceViewState, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const WindowSearchTraceViewState&) const = default;
};

}  // namespace quorlane
