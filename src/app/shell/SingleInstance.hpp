#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/url/ControlChannel.hpp"

namespace quorlane {

// One running instance per configuration folder, whatever the runtime folder of each launch:
// the lock in the configuration folder decides, and names the control socket of its holder. The
// runtime folder's lock and socket carry the configuration's key, so two configurations never
// take each other's, and a launch hands its URLs only to the instance of its own configuration.
namespace SingleInstance {

struct Claim {
    std::filesystem::path configFolder;
    std::string key;  // ControlChannel::instanceKey(configFolder)
    // Held when this process is the instance; either may be missing when its folder cannot be
    // used (then the other one alone decides).
    std::unique_ptr<InstanceLock> configLock;
    std::unique_ptr<InstanceLock> runtimeLock;
    std::filesystem::path runtimeFolder;  // empty when there is none
    bool runningElsewhere = false;        // another process is this configuration's instance
    // Why this launch cannot be the instance although none was found running: the lock in the
    // configuration folder, which alone keeps one instance per configuration, cannot be taken.
    // One sentence; none when it was taken.
    std::optional<std::string> unavailable;

    // Where this instance listens: in the runtime folder, under its key; empty without one.
    std::filesystem::path ownSocket() const;
};

// Takes this configuration's locks, or finds that another process holds one of them.
Claim claim(const std::filesystem::path& configFolder);

// Whether an instance of this configuration may be running, found without making anything: false
// only when its lock is missing or free.
bool mayBeRunning(const std::filesystem::path& configFolder);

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
