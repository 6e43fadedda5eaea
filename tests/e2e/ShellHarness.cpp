/*
 * Runs the application in a private set of folders and talks to it from outside. The harness
 * builds an env command line that points the XDG folders and PATH at its own home, starts the
 * program with standard error appended to a log, and reads that log to follow progress. Control
 * commands go through a Unix socket whose path the running program records in its lock file, so
 * they work only some time after a launch. Settings and preferences are meant to be written before
 * the start. The remaining helpers find windows with xdotool and look up entries in a menu
 * snapshot.
 */
#include "e2e/ShellHarness.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/Desktop.hpp"
#include "e2e/SanitizerReport.hpp"

namespace quorlane::e2e {

// The paths are built from home_, which therefore has to be declared before them, as members are
// initialised in the order of declaration. The runtime folder is closed to other users, as the XDG
// base directory specification asks.
ShellHarness::ShellHarness()
    : config_(home_ / "config"), data_(home_ / "data"), state_(home_ / "state"), runtime_(home_ / "runtime"),
      bin_(home_ / "bin"), log_(home_ / "quorlane.log") {
    std::filesystem::create_directories(config_);
    std::filesystem::create_directories(data_);
    std::filesystem::create_directories(state_);
    std::filesystem::create_directories(runtime_);
    std::filesystem::create_directories(bin_);
    ::chmod(runtime_.c_str(), 0700);
}

// Judges the whole log once, over all launches of this harness, and fails the current test if a
// report is left. A Subprocess declared after the harness is destroyed before this runs.
ShellHarness::~ShellHarness() {
    if (const auto report = unexcusedSanitizerReport(log()))
        ADD_FAILURE() << "the program's log holds a sanitizer's report:\n" << *report;
}

// An empty result means that the build has no application; tests use it to skip themselves.
std::string ShellHarness::executable() {
#ifdef QUORLANE_EXECUTABLE
    return QUORLANE_EXECUTABLE;
#else
    return {};
#endif
}

// The caller chooses the microphone here, while the two builders below fix it to "vmic".
nlohmann::json localEndpointSpeechSettings(const std::string& baseURL, const std::string& microphone) {
    return {
        {"enabled", true},
        {"backend", "localAPI"},
        {"hyperMode", false},
        {"inputDeviceUID", microphone},
        {"prewarmInstalledModels", false},
        {"api", {{"baseURL", baseURL}, {"apiKey", ""}, {"model", "whisper-1"}}},
    };
}

nlohmann::json nemotronSpeechSettings(bool livePartials, bool prewarm) {
    return {
        {"enabled", true},
        {"backend", "nemotron"},
        {"hyperMode", false},
        {"inputDeviceUID", "vmic"},
        {"livePartialTranscription", livePartials},
        {"prewarmInstalledModels", prewarm},
    };
}

nlohmann::json whisperSpeechSettings() {
    return {
        {"enabled", true},
        {"backend", "whisper"},
        {"hyperMode", false},
        {"inputDeviceUID", "vmic"},
        {"prewarmInstalledModels", false},
    };
}

// Replaces the whole preferences file, so it belongs before the launch. Without this mark the
// program opens its welcome window first.
void ShellHarness::markOnboarded() const {
    std::filesystem::create_directories(appConfigFolder());
    std::ofstream(appConfigFolder() / "preferences.json") << R"({"com.kezo.quorlane.hasOnboarded": true})";
}

// Replaces any earlier config.json completely; nothing is merged.
void ShellHarness::writeConfiguration(const nlohmann::json& configuration) const {
    std::filesystem::create_directories(appConfigFolder());
    std::ofstream(appConfigFolder() / "config.json") << configuration.dump(2);
}

// Builds the full argument list without running it. With the argument "--check" and the extra "-u
// DISPLAY" it gives env, the -u options, the assignments, the program and then --check. The
// program stands directly before its arguments, and tests that swap in another program count on
// that position.
std::vector<std::string> ShellHarness::command(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& extra) const {
    // env takes its options before the assignments.
    std::vector<std::string> argv{"env", "-u", "QUORLANE_ENABLE_URL_CONTROL", "-u", "QUORLANE_RESET"};
    // Only entries starting with "-u " are taken in this pass, and each is split in two: "-u
    // DISPLAY" becomes "-u" and "DISPLAY".
    for (const auto& e : extra)
        if (e.starts_with("-u ")) argv.insert(argv.end(), {"-u", e.substr(3)});
    // The harness's own bin folder comes first, so a program placed there is found before the
    // system's one of the same name.
    const char* path = std::getenv("PATH");
    argv.insert(argv.end(), {"XDG_CONFIG_HOME=" + config_.string(), "XDG_DATA_HOME=" + data_.string(),
                             "XDG_STATE_HOME=" + state_.string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
                             "PATH=" + bin_.string() + ":" + (path ? path : "/usr/bin:/bin"), "QUORLANE_TEST_HOOKS=1"});
    // env applies assignments in order, so an extra one overrides the harness's value for the same
    // name. An entry without an equals sign ends the assignments and becomes the command that env
    // runs, with the program as its argument.
    for (const auto& e : extra)
        if (!e.starts_with("-u ")) argv.push_back(e);
    argv.push_back(program_.empty() ? executable() : program_.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::expected<Subprocess, std::string> ShellHarness::start(const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& extra) const {
    // bash receives the log path as $0 and the command as "$@". Because of exec no shell stays in
    // between, so signals and the exit status are the program's own. Standard error is appended,
    // which keeps the lines of earlier launches.
    std::vector<std::string> argv{"bash", "-c", "exec \"$@\" 2>>\"$0\"", log_.string()};
    auto withLog = extra;
    // Under the sanitizers the log is judged when the harness goes (unexcusedSanitizerReport):
    // leaks get their whole stack, so Qt's own are told from the program's, and a leak alone does
    // not change the exit status the test reads.
    // First, so that it stays an assignment when `extra` ends in a wrapper command (setpriv).
    if (const auto options = environment("ASAN_OPTIONS"); !options.empty())
        withLog.insert(withLog.begin(), "ASAN_OPTIONS=" + options + ":fast_unwind_on_malloc=0:exitcode=0");
    const auto inner = command(arguments, withLog);
    argv.insert(argv.end(), inner.begin(), inner.end());
    return Subprocess::start(argv);
}

std::string ShellHarness::log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Searches the log from its beginning, so a line left by an earlier launch of the same harness
// satisfies it at once.
bool ShellHarness::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return log().find(text) != std::string::npos; }, timeout);
}

// Returns the first matching lock file, or an empty path while the state folder or the file does
// not exist; errors end the search without throwing.
std::filesystem::path ShellHarness::instanceLock() const {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(state_ / "quorlane", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("configuration-") && name.ends_with(".lock")) return it->path();
    }
    return {};
}

// The first line of the lock file is the socket's path. A missing file, an empty line or anything
// that is not an absolute path gives an empty result, which callers take as not ready yet.
std::filesystem::path ShellHarness::socketPath() const {
    std::ifstream in(instanceLock());
    std::string line;
    if (!std::getline(in, line) || line.empty() || line.front() != '/') return {};
    return line;
}

// Sends all lines in one request, shuts down its sending side to mark the end, and collects the
// reply until the program closes the connection. Errors are returned only for failures up to the
// connect; after that the result is whatever arrived, possibly nothing.
std::expected<std::string, std::string> ShellHarness::control(const std::vector<std::string>& lines) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("socket failed"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socket = socketPath();
    if (socket.empty()) {
        ::close(fd);
        return std::unexpected(std::string("connect: no control socket recorded yet"));
    }
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Limits each single receive to five seconds, not the whole exchange; when it runs out, the
    // loop below ends as it does at the end of the stream.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::unexpected(std::string("connect: ") + std::strerror(errno));
    }
    std::string request;
    for (const auto& line : lines) request += line + "\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

// No connection, an empty reply and text that is not JSON all give no value, so callers can simply
// poll it during a launch.
std::optional<nlohmann::json> ShellHarness::menu() const {
    const auto reply = control({"menu-snapshot"});
    if (!reply || reply->empty()) return std::nullopt;
    // With exceptions turned off, a parse error comes back as a discarded value.
    auto parsed = nlohmann::json::parse(*reply, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Returns the snapshot that met the condition, never one that was merely the last before the
// timeout. The condition is asked again after the wait, so it must give the same answer for the
// same snapshot.
std::optional<nlohmann::json> ShellHarness::waitForMenu(const std::function<bool(const nlohmann::json&)>& condition,
                                                        std::chrono::milliseconds timeout) const {
    std::optional<nlohmann::json> last;
    waitUntil(
        [&] {
            last = menu();
            return last && condition(*last);
        },
        timeout, std::chrono::milliseconds(50));
    if (last && condition(*last)) return last;
    return std::nullopt;
}

// Reads the KEY=value lines that xdotool prints for shells: "WIDTH=300" sets the width to 300, and
// keys other than the four below are ignored. A window that has gone gives no value.
std::optional<WindowBox> windowGeometry(const std::string& id) {
    const auto geometry = run({"xdotool", "getwindowgeometry", "--shell", id}, std::chrono::seconds(5));
    if (!geometry.exitCode || *geometry.exitCode != 0) return std::nullopt;
    WindowBox box;
    box.id = id;
    std::istringstream lines(geometry.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") box.x = value;
        if (key == "Y") box.y = value;
        if (key == "WIDTH") box.width = value;
        if (key == "HEIGHT") box.height = value;
    }
    return box;
}

std::string activeWindow() {
    const auto active = run({"xdotool", "getactivewindow"});
    return active.exitCode == 0 ? active.output.substr(0, active.output.find('\n')) : "";
}

// The name is placed in an anchored pattern, so characters special to regular expressions act as
// such. findWindow looks at the first match only, so the wait goes on while that is still the
// window `besides`.
std::string waitForWindowNamed(const std::string& name, std::chrono::milliseconds timeout, const std::string& besides) {
    std::optional<WindowBox> window;
    const auto other = [&] { return window && window->id != besides; };
    waitUntil(
        [&] {
            window = findWindow({"--name", "^" + name + "$"});
            return other();
        },
        timeout, std::chrono::milliseconds(100));
    return other() ? window->id : std::string();
}

// The title also serves as the message text. A failed start is recorded as a test failure and
// gives an empty id, as does a window that does not appear within five seconds.
std::string MessageWindows::open(const std::string& title, const std::string& geometry) {
    auto window = Subprocess::start({"xmessage", "-title", title, "-geometry", geometry, title},
                                    Subprocess::Options{false, true});
    EXPECT_TRUE(window) << window.error();
    if (!window) return "";
    // Kept before the wait, so the object owns the process even if its window is never found.
    windows_.push_back(std::move(*window));
    std::optional<WindowBox> box;
    waitUntil([&] { return (box = findWindow({"--name", title})).has_value(); }, std::chrono::seconds(5));
    return box ? box->id : "";
}

// Of several matches only the first line of the output is used. The window may vanish between the
// search and the geometry query, which then gives no value.
std::optional<WindowBox> findWindow(const std::vector<std::string>& criteria) {
    std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
    argv.insert(argv.end(), criteria.begin(), criteria.end());
    const auto found = run(argv, std::chrono::seconds(5));
    if (!found.exitCode || *found.exitCode != 0 || found.output.empty()) return std::nullopt;
    return windowGeometry(found.output.substr(0, found.output.find('\n')));
}

// Follows the titles level by level and returns a pointer into the snapshot, which must therefore
// outlive the result. An empty path gives null.
const nlohmann::json* menuItem(const nlohmann::json& snapshot, const std::vector<std::string>& path) {
    if (!snapshot.contains("items")) return nullptr;
    const nlohmann::json* items = &snapshot.at("items");
    const nlohmann::json* found = nullptr;
    for (const auto& wanted : path) {
        if (!items->is_array()) return nullptr;
        found = nullptr;
        for (const auto& item : *items)
            if (!item.at("separator").get<bool>() && item.at("title").get<std::string>() == wanted) found = &item;
        // A prefix is tried only when no title matches exactly, so "Move" prefers an entry of just
        // that name to an earlier "Move  (...)". Among prefix matches the first one wins.
        if (!found)
            for (const auto& item : *items)
                if (!item.at("separator").get<bool>() && item.at("title").get<std::string>().starts_with(wanted)) {
                    found = &item;
                    break;
                }
        if (!found) return nullptr;
        if (found->contains("items")) items = &found->at("items");
    }
    return found;
}

}  // namespace quorlane::e2e
