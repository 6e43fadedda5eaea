#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/url/ControlChannel.hpp"
#include "base/FileDescriptor.hpp"

namespace quorlane {

// One running instance per configuration folder, whatever the runtime folder of each launch:
// the configuration's lock in the program's state folder ($XDG_STATE_HOME/quorlane, named by the
// configuration's key) decides, and names the control socket of its holder. Where that folder
// cannot be made, the launch still starts, and the runtime folder's lock, which every launch of
// the configuration takes or finds held, decides alone. It is not kept in the
// configuration folder, which people link into their dotfiles; the lock earlier versions kept
// there is still looked at, so that their running instance is found, and removed once free. The
// runtime folder's lock and socket carry the configuration's key too, so two configurations never
// take each other's, and a launch hands its URLs only to the instance of its own configuration.
// Whatever the environment names as state and runtime folders, the configuration folder itself is
// locked too (flock on the folder, which writes nothing into it), so that launches that see
// different folders still find each other.
namespace SingleInstance {

struct Claim {
    std::filesystem::path configFolder;
    std::string key;  // ControlChannel::instanceKey(configFolder)
    // Where the configuration's lock is: the state folder, or the configuration folder where no
    // state folder is known. Where the state folder cannot be made, the runtime folder (its lock
    // there is the one that decides), else the configuration folder.
    std::filesystem::path lockFolder;
    std::string lockName;
    // Held when this process is the instance; either may be missing when its folder cannot be
    // used (then the other one alone decides).
    std::unique_ptr<InstanceLock> configLock;
    std::unique_ptr<InstanceLock> runtimeLock;
    FileDescriptor folderLock = FileDescriptor();  // the configuration folder, locked while this process is the instance
    std::filesystem::path runtimeFolder;  // empty when there is none
    bool runningElsewhere = false;        // another process is this configuration's instance
    bool earlierVersion = false;          // ... found through the lock in the configuration folder
    bool foundByFolder = false;  // ... found by the folder's own lock (no other lock is then taken)
    // Why this launch cannot be the instance although none was found running: the configuration's
    // lock, which alone keeps one instance per configuration, cannot be taken. One sentence; none
    // when it was taken.
    std::optional<std::string> unavailable;
    // What the person is told on screen once this instance runs: its configuration folder could
    // not be made (it runs on the settings in force), its state folder could not be made and where
    // its lock is instead. None when all is where it belongs.
    std::optional<std::string> notice;

    // Where this instance listens: in the runtime folder, under its key; empty without one.
    std::filesystem::path ownSocket() const;
};

// The name of the configuration's lock in the state folder.
std::string stateLockName(std::string_view key);

// Takes this configuration's locks, or finds that another process holds one of them. The state
// folder is the program's (XdgDirectories::programStateFolder) unless given; none: the
// configuration folder holds the lock.
Claim claim(const std::filesystem::path& configFolder);
// A configuration folder that does not answer (`configFolderAnswers` false) is neither made,
// locked nor resolved: its key comes from its path as given, and the other locks decide alone.
Claim claim(const std::filesystem::path& configFolder, const std::optional<std::filesystem::path>& stateFolder,
            bool configFolderAnswers = true);

// Whether an instance of this configuration may be running, found without making anything: false
// only when its locks are missing or free.
bool mayBeRunning(const std::filesystem::path& configFolder);
bool mayBeRunning(const std::filesystem::path& configFolder, const std::optional<std::filesystem::path>& stateFolder,
                  bool configFolderAnswers = true);

// Where the running instance of the claim's configuration listens: what it recorded in the lock
// file, else this launch's runtime folder under the configuration's key; empty when neither is
// known.
std::filesystem::path runningSocket(const Claim& claim);

// A second launch: hands the URLs (or, with none, a request to show itself) to the running
// instance and answers the exit status: 1 when a URL was not carried out or nobody answered.
// Each reason goes to standard error.
int handOver(const Claim& claim, const std::vector<std::string>& urls);

// Why each URL cannot be carried out before it reaches an instance, as a launching command says
// it: not a control URL, or (with `ownEnvironment`, on a first launch, which is its own receiver)
// an unknown action or one that URL control turns off. Empty when every URL can run.
std::vector<std::string> refusals(const std::vector<std::string>& urls, bool ownEnvironment);

}  // namespace SingleInstance

}  // namespace quorlane
