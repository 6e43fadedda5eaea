#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/ActionResult.hpp"
#include "agent/ScreenInventoryCommand.hpp"
#include "app/search/SearchAlert.hpp"
#include "base/Lifetime.hpp"
#include "dictation/VoiceCommand.hpp"

namespace quorlane {

class WindowSearchBridge;

// The shell's dispatcher of spoken commands: searches for spoken queries, turns window and agent
// commands into agent goals written in words, routes screen-inventory commands, and explains in a
// "Voice command not run" alert every command that cannot run. Also the typed agent goal prompt
// and the alert that reports what an agent goal did. Main thread only.
class VoiceCommandRouter {
public:
    // Where the result alert's button leads.
    enum class SettingsPane { models, agent };

    struct AgentResultMessage {
        std::string title;
        std::string detail;
        SearchAlert::Style style = SearchAlert::Style::informational;
        std::optional<SettingsPane> settingsPane;
        std::string settingsButtonTitle;  // empty without a pane
    };

    struct Services {
        std::function<bool()> coordinatorReady;
        std::function<std::optional<std::string>()> windowSearchUnavailableReason;
        std::function<void(std::string goal, std::function<void(std::vector<ActionResult>)> completion)> runAgentGoal;
        std::function<void(const ScreenInventoryCommand& command, std::function<void(ActionResult)> completion)>
            runScreenInventoryCommand;
        std::function<void()> showScreenInventory;
        std::function<void(SettingsPane pane)> openSettings;
        // The typed goal prompt: none when cancelled.
        std::function<std::optional<std::string>()> askAgentGoal;
        SearchAlertPresenter alert;
    };

    VoiceCommandRouter(Services services, WindowSearchBridge& search);
    ~VoiceCommandRouter();
    VoiceCommandRouter(const VoiceCommandRouter&) = delete;
    VoiceCommandRouter& operator=(const VoiceCommandRouter&) = delete;

    // Always true: the transcript is consumed and not typed.
    bool handleVoiceCommand(const VoiceCommand& command);
    void startVoiceCommandWindowSearch(const std::string& query);
    void runVoiceAgentGoal(const std::string& goal);
    void runVoiceScreenInventoryCommand(const ScreenInventoryCommand& command);
    void promptAgentGoal();
    void presentAgentResult(const std::vector<ActionResult>& results);
    void presentVoiceCommandIssue(const std::string& message);

    static AgentResultMessage agentResultMessage(const std::vector<ActionResult>& results);

private:
    Services services_;
    WindowSearchBridge& search_;
    Lifetime lifetime_;
};

}  // namespace quorlane
