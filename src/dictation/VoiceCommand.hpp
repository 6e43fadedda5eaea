#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "agent/ScreenInventoryCommand.hpp"
#include "geometry/SnapZone.hpp"

namespace quorlane {

// A command spoken in place of dictated text. A plain value, never persisted: the dictation
// runtime and the application shell carry it out.
class VoiceCommand {
public:
    struct SearchWindows {
        std::string query;
        bool operator==(const SearchWindows&) const = default;
    };
    struct AgentRequest {
        std::string goal;
        bool operator==(const AgentRequest&) const = default;
    };
    struct RaiseWindow {
        std::string query;
        bool operator==(const RaiseWindow&) const = default;
    };
    struct SnapWindow {
        SnapZone zone;
        bool operator==(const SnapWindow&) const = default;
    };
    struct MaximizeWindow {
        bool operator==(const MaximizeWindow&) const = default;
    };
    struct MinimizeWindow {
        bool operator==(const MinimizeWindow&) const = default;
    };
    struct ShowScreenInventory {
        bool operator==(const ShowScreenInventory&) const = default;
    };
    struct ScreenInventory {
        ScreenInventoryCommand command;
        bool operator==(const ScreenInventory&) const = default;
    };

    // The alternatives in case order; kind() is the index.
    using Value = std::variant<SearchWindows, AgentRequest, RaiseWindow, SnapWindow, MaximizeWindow, MinimizeWindow,
                               ShowScreenInventory, ScreenInventory>;

    enum class Kind {
        searchWindows,
        agentRequest,
        raiseWindow,
        snapWindow,
        maximizeWindow,
        minimizeWindow,
        showScreenInventory,
        screenInventory,
    };

    static VoiceCommand searchWindows(std::string query) { return VoiceCommand(SearchWindows{std::move(query)}); }
    static VoiceCommand agentRequest(std::string goal) { return VoiceCommand(AgentRequest{std::move(goal)}); }
    static VoiceCommand raiseWindow(std::string query) { return VoiceCommand(RaiseWindow{std::move(query)}); }
    static VoiceCommand snapWindow(SnapZone zone) { return VoiceCommand(SnapWindow{zone}); }
    static VoiceCommand maximizeWindow() { return VoiceCommand(MaximizeWindow{}); }
    static VoiceCommand minimizeWindow() { return VoiceCommand(MinimizeWindow{}); }
    static VoiceCommand showScreenInventory() { return VoiceCommand(ShowScreenInventory{}); }
    static VoiceCommand screenInventory(ScreenInventoryCommand command) { return VoiceCommand(ScreenInventory{command}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    // The payload when the command is of that case, else null.
    template <class Alternative>
    const Alternative* get() const {
        return std::get_if<Alternative>(&value_);
    }

    // A short text for logs and notices: "search windows: budget", "snap frontmost window: left
    // half", "screen item: click item 3". Queries and goals are the user's words: log them only
    // as private values.
    std::string previewDescription() const;

    bool operator==(const VoiceCommand&) const = default;

private:
    explicit VoiceCommand(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::VoiceCommand> {
    std::size_t operator()(const quorlane::VoiceCommand& command) const noexcept;
};
