#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlane {

// The folders a launch touches before its tray shows (the program's configuration and state
// folders, the cache the toolkit and its libraries write), each looked at once under a deadline
// before anything else goes into it. One that does not answer (a network home after a suspend, a
// FUSE daemon that hangs) is stood in for by a folder under the runtime folder for this run: the
// launch goes on, says which folder does not answer, and never writes into it.
class LaunchFolders {
public:
    struct Folder {
        std::string name;  // "configuration folder", "state folder", "cache folder"
        std::filesystem::path path;
        bool answers = true;
    };

    // Looks at each folder, at most `limit` each; a look past it is left behind in the kernel.
    static LaunchFolders look(const std::filesystem::path& configFolder, std::chrono::milliseconds limit);

    bool configurationAnswers() const { return configuration_.answers; }

    // Points this process's cache and state homes at stand-ins under the runtime folder where
    // those folders do not answer. Before any other thread reads the environment (the toolkit
    // and its libraries read the cache home).
    void standInForStalledHomes();
    // The configuration file this run uses where the configuration folder does not answer: a new
    // one under the runtime folder (the defaults, the welcome taken as shown); none where the
    // folder answers or no stand-in can be made. Made by the instance only (it empties the last).
    std::optional<std::filesystem::path> configurationStandIn() const;

    // One sentence for each folder that does not answer, after the form "The models folder (…)
    // does not answer; …".
    std::vector<std::string> notices() const;

    // Whether the configuration folder that did not answer at launch answers now: each call starts
    // a look when none is in flight and never waits for it; true once one has come back.
    bool configurationAnswersAgain();
    // What the person is told then.
    std::string configurationBackNotice() const;

private:
    struct LookAgain {
        std::atomic<bool> inFlight = false;
        std::atomic<bool> answered = false;
    };

    std::shared_ptr<LookAgain> lookAgain_ = std::make_shared<LookAgain>();
    Folder configuration_;
    Folder state_;
    Folder cache_;
    std::optional<std::filesystem::path> runtimeFolder_;
    std::optional<std::filesystem::path> stateStandIn_;
    std::optional<std::filesystem::path> cacheStandIn_;
};

}  // namespace quorlane
