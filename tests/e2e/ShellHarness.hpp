#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

// Runs the tray application as a user would meet it, in a home of its own: configuration, data
// and runtime folders in a temporary folder, its log (standard error) in a file there, the
// control socket reachable for the tests' requests. A sanitizer's report in the log when the
// harness goes (after the program, which the tests declare later) fails the test: the log goes
// with the temporary folder, and the sanitizers' leak reports reach it only as the program exits.
namespace quorlane::e2e {

class ShellHarness {
public:
    ShellHarness();
    ~ShellHarness();
    ShellHarness(const ShellHarness&) = delete;
    ShellHarness& operator=(const ShellHarness&) = delete;

    static std::string executable();

    const std::filesystem::path& configFolder() const { return config_; }  // XDG_CONFIG_HOME
    const std::filesystem::path& dataFolder() const { return data_; }      // XDG_DATA_HOME
    const std::filesystem::path& stateFolder() const { return state_; }      // XDG_STATE_HOME
    // Later launches use `folder` as XDG_STATE_HOME (the instance lock is looked for there too).
    void useStateFolder(std::filesystem::path folder) { state_ = std::move(folder); }
    const std::filesystem::path& runtimeFolder() const { return runtime_; }  // XDG_RUNTIME_DIR
    std::filesystem::path appConfigFolder() const { return config_ / "quorlane"; }
    // The configuration's instance lock, in the state folder; empty before a launch has made it.
    std::filesystem::path instanceLock() const;
    // Where the running instance listens, as it recorded in its lock; empty before it has.
    std::filesystem::path socketPath() const;
    const std::filesystem::path& binFolder() const { return bin_; }  // first on PATH
    // Later launches run `program` (a copy placed elsewhere) in place of the build's executable.
    void useProgram(std::filesystem::path program) { program_ = std::move(program); }

    // Marks the welcome alert as shown, so launches go straight to work.
    void markOnboarded() const;
    // Writes the configuration file the program reads at start.
    void writeConfiguration(const nlohmann::json& configuration) const;

    // `env` with this home's variables, then `extra` ("NAME=value" or "-u NAME"), then the program.
    std::vector<std::string> command(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& extra = {}) const;
    // Starts the program with its standard error appended to log().
    std::expected<Subprocess, std::string> start(const std::vector<std::string>& arguments = {},
                                                 const std::vector<std::string>& extra = {}) const;
    std::string log() const;
    // Waits until the log holds `text`.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // One exchange over the control socket; the reply, or why there is none.
    std::expected<std::string, std::string> control(const std::vector<std::string>& lines) const;
    // The rendered tray menu (needs QUORLANE_TEST_HOOKS=1, which start() sets).
    std::optional<nlohmann::json> menu() const;
    // Waits until the menu answers and `condition` holds for it.
    std::optional<nlohmann::json> waitForMenu(const std::function<bool(const nlohmann::json&)>& condition,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    test::TempDir home_;
    std::filesystem::path config_;
    std::filesystem::path data_;
    std::filesystem::path state_;
    std::filesystem::path runtime_;
    std::filesystem::path bin_;
    std::filesystem::path log_;
    std::filesystem::path program_;
};

// The speech settings ("speechToText") of a user who dictates through a local OpenAI-compatible
// endpoint at `baseURL` (ending in "/v1") from the microphone `microphone`, no model prewarmed.
nlohmann::json localEndpointSpeechSettings(const std::string& baseURL, const std::string& microphone = "vmic");
// The speech settings of a user who dictates with the Nemotron engine from the microphone "vmic".
nlohmann::json nemotronSpeechSettings(bool livePartials, bool prewarm);
// The speech settings of a user who dictates with Whisper from the microphone "vmic", no model prewarmed.
nlohmann::json whisperSpeechSettings();

// A window as xdotool finds it: its id and its position and size on the root window.
struct WindowBox {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};
// The first visible window that `xdotool search --onlyvisible <criteria>` finds.
std::optional<WindowBox> findWindow(const std::vector<std::string>& criteria);
// The window's current position and size.
std::optional<WindowBox> windowGeometry(const std::string& id);
// The id of the active window as xdotool prints it; empty when there is none.
std::string activeWindow();
// Waits up to `timeout` for a visible window named exactly `name` other than the window `besides`;
// its id, empty when none came.
std::string waitForWindowNamed(const std::string& name, std::chrono::milliseconds timeout,
                               const std::string& besides = {});

// Plain X windows (xmessage) titled with what they show, closed when this goes away.
class MessageWindows {
public:
    // Opens one and waits until it is visible; its id, empty when it did not appear.
    std::string open(const std::string& title, const std::string& geometry);

private:
    std::vector<Subprocess> windows_;
};

// The item of a menu snapshot at a path of titles (exact, or the start of the title); null when
// there is none.
const nlohmann::json* menuItem(const nlohmann::json& snapshot, const std::vector<std::string>& path);

}  // namespace quorlane::e2e
