#include "app/shell/SingleInstance.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/shell/AppLaunch.hpp"
#include "app/url/ControlURL.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"
#include "base/Log.hpp"
#include "base/XdgDirectories.hpp"

namespace quorlane::SingleInstance {

std::filesystem::path Claim::ownSocket() const {
    if (runtimeFolder.empty() || !runtimeLock) return {};
    return runtimeFolder / ControlChannel::socketName(key);
}

namespace {

std::string nameOfUser(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);  // chown takes the number too
}

// Why the configuration's lock `lock` cannot be taken, in one sentence, with what to do.
std::string whyNoLock(const std::filesystem::path& lock, const std::string& error) {
    struct stat info {};
    if (::lstat(lock.c_str(), &info) == 0 && info.st_uid != ::geteuid())
        return fmt::format("Quorlane was not started: {} belongs to {} and cannot be taken, so Quorlane cannot tell "
                           "whether it already runs for this configuration; give it back to your user (sudo chown {} "
                           "{}) and start Quorlane again",
                           lock.string(), nameOfUser(info.st_uid), nameOfUser(::geteuid()), lock.string());
    return fmt::format("Quorlane was not started: the lock {} that keeps it to one instance per configuration cannot "
                       "be taken ({})",
                       lock.string(), error);
}

// Whether the lock file at `lock` is held by a running process: none when there is no such file
// or it is free, an errno when it cannot be looked at.
std::expected<bool, int> isHeld(const std::filesystem::path& lock) {
    const FileDescriptor fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(errno);
    }
    // A shared lock is refused only while an instance holds its own.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
    if (errno == EWOULDBLOCK) return true;
    return std::unexpected(errno);
}

// Removes the lock an earlier version left in the configuration folder, when nobody holds it: it
// is no file of the person's, and would show up in the dotfiles they keep there.
void removeEarlierLock(const std::filesystem::path& configFolder) {
    const auto lock = configFolder / ControlChannel::configLockName;
    const FileDescriptor fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (::unlink(lock.c_str()) == 0) Log::app().info("removed the instance lock an earlier version left in {}", lock.string());
}

// The configuration folder's own lock: taken (held in `claim`), or found held by the instance.
// A folder that cannot be opened or locked (missing, a file system without locks) leaves it to the
// other locks.
void lockConfigurationFolder(Claim& claim) {
    FileDescriptor folder(::open(claim.configFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    // Another launch's look (mayBeRunning) holds it shared for an instant; an instance holds it for good.
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) {
            claim.folderLock = std::move(folder);
            return;
        }
        error = errno;
        if (error != EWOULDBLOCK) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (error == EWOULDBLOCK) {
        claim.foundByFolder = true;
        return;
    }
    Log::app().info("the configuration folder {} cannot be locked ({}); the instance locks decide alone",
                    claim.configFolder.string(), std::strerror(error));
}

void addNotice(Claim& claim, const std::string& sentence) {
    claim.notice = claim.notice ? *claim.notice + " " + sentence : sentence;
}

std::filesystem::path lockFolderOf(const std::filesystem::path& configFolder,
                                   const std::optional<std::filesystem::path>& stateFolder) {
    return stateFolder ? *stateFolder : configFolder;
}

std::string lockNameOf(const std::string& key, const std::optional<std::filesystem::path>& stateFolder) {
    return stateFolder ? stateLockName(key) : std::string(ControlChannel::configLockName);
}

// Where the state folder cannot hold the configuration's lock (it cannot be made, or takes no
// file), the lock is kept where every launch of this configuration also looks: the runtime
// folder's, which the launch takes next anyway, else the configuration folder, where earlier
// versions kept it. The launch goes on, and says what could not be made (`problem`, after
// "Quorlane").
void keepLockElsewhere(Claim& claim, const std::string& problem) {
    if (!claim.runtimeFolder.empty()) {
        claim.lockFolder = claim.runtimeFolder;
        claim.lockName = ControlChannel::lockName(claim.key);
    } else {
        claim.lockFolder = claim.configFolder;
        claim.lockName = ControlChannel::configLockName;
        auto acquired = InstanceLock::tryAcquire(claim.lockFolder, claim.lockName);
        if (!acquired) {
            claim.unavailable = whyNoLock(claim.lockFolder / claim.lockName, acquired.error());
            return;
        }
        if (!*acquired) {
            claim.runningElsewhere = true;
            return;
        }
        claim.configLock = std::move(*acquired);
    }
    addNotice(claim, fmt::format("Quorlane {}, so it keeps the lock that holds it to one instance per configuration "
                                 "in {} instead.",
                                 problem, claim.lockFolder.string()));
}

// Whether the lock file `lock` cannot be made because its folder takes no new file.
bool folderTakesNoFile(const std::filesystem::path& lock) {
    struct stat info {};
    if (::lstat(lock.c_str(), &info) == 0) return false;  // there, and someone's: it may be held
    return ::access(lock.parent_path().c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

// The configuration's lock: taken, found held (also by an earlier version, in the configuration
// folder), or why it cannot be taken.
void takeConfigurationLock(Claim& claim, bool inStateFolder, bool configFolderAnswers) {
    const auto earlierLock = claim.configFolder / ControlChannel::configLockName;
    if (!configFolderAnswers) {
        // Its own lock cannot be looked at: the state folder's, else the runtime folder's decides.
        if (!inStateFolder && claim.runtimeFolder.empty()) {
            claim.unavailable = "Quorlane was not started: its configuration folder " + claim.configFolder.string() +
                                " does not answer, and no other folder can hold the lock that keeps it to one instance";
            return;
        }
        if (!inStateFolder) return keepLockElsewhere(claim, "cannot look at its configuration folder");
        if (auto folder = ensurePrivateFolder(claim.lockFolder); !folder)
            return keepLockElsewhere(claim, fmt::format("cannot make its state folder {} ({})", claim.lockFolder.string(),
                                                        folder.error().describe()));
    } else if (inStateFolder) {
        const auto earlier = isHeld(earlierLock);
        if (!earlier) {
            claim.unavailable = whyNoLock(earlierLock, std::strerror(earlier.error()));
            return;
        }
        if (*earlier) {
            claim.runningElsewhere = true;
            claim.earlierVersion = true;
            return;
        }
        if (auto folder = ensurePrivateFolder(claim.lockFolder); !folder)
            return keepLockElsewhere(claim, fmt::format("cannot make its state folder {} ({})",
                                                        claim.lockFolder.string(), folder.error().describe()));
    }
    auto acquired = InstanceLock::tryAcquire(claim.lockFolder, claim.lockName);
    if (!acquired) {
        if (inStateFolder && folderTakesNoFile(claim.lockFolder / claim.lockName))
            return keepLockElsewhere(claim, fmt::format("cannot make a file in its state folder {} ({})",
                                                        claim.lockFolder.string(), acquired.error()));
        claim.unavailable = whyNoLock(claim.lockFolder / claim.lockName, acquired.error());
    } else if (!*acquired) {
        claim.runningElsewhere = true;
    } else {
        claim.configLock = std::move(*acquired);
        if (inStateFolder && configFolderAnswers) removeEarlierLock(claim.configFolder);
    }
}

}  // namespace

std::string stateLockName(std::string_view key) { return fmt::format("configuration-{}.lock", key); }

Claim claim(const std::filesystem::path& configFolder) {
    return claim(configFolder, XdgDirectories::programStateFolder());
}

Claim claim(const std::filesystem::path& configFolder, const std::optional<std::filesystem::path>& stateFolder,
            bool configFolderAnswers) {
    Claim claim;
    claim.configFolder = configFolder;
    // A folder that cannot be made (~/.config another user's) keeps nobody from the settings in
    // force: the launch starts on them, says so, and the other locks keep it to one instance.
    if (!configFolderAnswers) {
        claim.key = ControlChannel::instanceKeyOfPath(configFolder);
    } else {
        if (auto made = ensurePrivateFolder(configFolder); !made)
            addNotice(claim, fmt::format("Quorlane cannot make its configuration folder {} ({}), so it runs on the "
                                         "settings in force and cannot save a change until that folder can be made.",
                                         configFolder.string(), made.error().describe()));
        lockConfigurationFolder(claim);
        // The folder exists now when it can, so its canonical path (and key) is the one every launch finds.
        claim.key = ControlChannel::instanceKey(configFolder);
    }
    claim.lockFolder = lockFolderOf(configFolder, stateFolder);
    claim.lockName = lockNameOf(claim.key, stateFolder);
    std::optional<std::string> runtimeProblem;
    if (auto found = ControlChannel::runtimeFolder()) claim.runtimeFolder = *found;
    else runtimeProblem = "no private runtime folder, control URLs from other launches are off: " + found.error();
    // The folder's lock decides first: a launch that finds it held takes no other lock, for taking
    // one the instance is about to take would leave two launches that each think the other runs.
    if (claim.foundByFolder) {
        claim.runningElsewhere = true;
        claim.notice.reset();
        return claim;
    }
    if (!claim.unavailable) takeConfigurationLock(claim, stateFolder.has_value(), configFolderAnswers);

    if (!claim.runningElsewhere && !claim.runtimeFolder.empty()) {
        auto acquired = InstanceLock::tryAcquire(claim.runtimeFolder, ControlChannel::lockName(claim.key));
        if (!acquired) runtimeProblem = "single-instance lock unavailable: " + acquired.error();
        else if (!*acquired) claim.runningElsewhere = true;
        else claim.runtimeLock = std::move(*acquired);
    }
    if (claim.runningElsewhere) {
        claim.folderLock = FileDescriptor();
        claim.runtimeLock.reset();
        claim.configLock.reset();
        claim.unavailable.reset();
        claim.notice.reset();
    }
    // A launch that does not start says why in one sentence, and nothing else.
    if (runtimeProblem && !claim.unavailable) Log::app().error("{}", *runtimeProblem);
    return claim;
}

bool mayBeRunning(const std::filesystem::path& configFolder) {
    return mayBeRunning(configFolder, XdgDirectories::programStateFolder());
}

bool mayBeRunning(const std::filesystem::path& configFolder, const std::optional<std::filesystem::path>& stateFolder,
                  bool configFolderAnswers) {
    const auto held = [](const std::filesystem::path& lock) { return isHeld(lock).value_or(true); };
    if (!configFolderAnswers) {
        // Unknown is no "free": the claim, which takes the other locks, decides.
        return true;
    }
    if (held(configFolder / ControlChannel::configLockName)) return true;
    if (const FileDescriptor folder(::open(configFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder && ::flock(folder.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return true;
    if (!stateFolder) return false;
    const auto key = ControlChannel::instanceKey(configFolder);
    return held(*stateFolder / stateLockName(key));
}

std::filesystem::path runningSocket(const Claim& claim) {
    const auto recorded = claim.earlierVersion
                              ? InstanceLock::recordedSocket(claim.configFolder, ControlChannel::configLockName)
                              : InstanceLock::recordedSocket(claim.lockFolder, claim.lockName);
    if (recorded) return *recorded;
    if (claim.runtimeFolder.empty()) return {};
    return claim.runtimeFolder / ControlChannel::socketName(claim.key);
}

std::vector<std::string> refusals(const std::vector<std::string>& urls, bool ownEnvironment) {
    std::vector<std::string> reasons;
    for (const std::string& url : urls) {
        if (auto problem = ControlURL::whyNotAControlURL(url)) {
            reasons.push_back(std::move(*problem));
            continue;
        }
        if (!ownEnvironment) continue;
        const auto parsed = ControlURL::parse(url);
        if (!parsed) continue;
        // Unknown is said as to any launch; the gate in words for the one whose environment counts.
        if (!ControlURL::knownActions().contains(parsed->action))
            reasons.push_back(ControlURL::whyNotRun(parsed->action, true).value_or(""));
        else if (!ControlURL::isAllowed(parsed->action, ControlURL::urlControlEnabled()))
            reasons.push_back("mm/" + ControlURL::loggable(parsed->action) +
                              " changes settings and is turned off: it runs only when Quorlane is started with "
                              "QUORLANE_ENABLE_URL_CONTROL=1 in its environment");
    }
    return reasons;
}

int handOver(const Claim& claim, const std::vector<std::string>& urls) {
    bool refused = false;
    std::vector<std::string> lines;
    for (const std::string& url : urls) {
        if (auto problem = ControlURL::whyNotAControlURL(url)) {
            std::fprintf(stderr, "quorlane: %s\n", problem->c_str());
            refused = true;
        } else if (auto line = AppLaunch::forwardedLine(url)) {
            lines.push_back(std::move(*line));
        } else {
            refused = true;
        }
    }
    if (!urls.empty() && lines.empty()) return 1;
    if (urls.empty()) lines.push_back("activate");

    // The instance may be between taking its lock and listening (or recording where it does), so
    // a connection that is not taken is tried again for a short while; an instance that answered
    // (also by refusing) is never asked twice.
    const std::string name = AppIdentity::displayName();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::expected<std::string, std::string> sent;
    for (;;) {
        const std::filesystem::path socket = runningSocket(claim);
        if (socket.empty()) sent = std::unexpected(std::string("connect: no socket recorded yet"));
        else sent = ControlChannel::send(socket, claim.key, lines);
        if (sent) break;
        const bool notListening = sent.error().starts_with("connect:");
        if (notListening && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Found by the configuration folder's lock, and by none in this launch's own folders: it
        // was started with other state or runtime folders, or reached the folder by another path
        // (a bind mount names it otherwise, and its key differs), and has no socket in this
        // launch's. Which of them is not known here: both are said.
        const auto heldHere = [](const std::filesystem::path& lock) { return isHeld(lock).value_or(true); };
        if (claim.foundByFolder && !heldHere(claim.lockFolder / claim.lockName) &&
            (claim.runtimeFolder.empty() || !heldHere(claim.runtimeFolder / ControlChannel::lockName(claim.key))))
            std::fprintf(stderr,
                         "quorlane: %s is already running for the configuration in %s, but this launch cannot reach "
                         "it: it was started with other state or runtime folders (XDG_STATE_HOME, XDG_RUNTIME_DIR) "
                         "or through another path to that folder (a bind mount), so this launch does not start\n",
                         name.c_str(), claim.configFolder.c_str());
        else if (socket.empty())
            std::fprintf(stderr,
                         "quorlane: %s is already running for the configuration in %s, but it has not said where it "
                         "listens (%s names no control socket)\n",
                         name.c_str(), claim.configFolder.c_str(),
                         (claim.earlierVersion ? claim.configFolder / ControlChannel::configLockName
                                               : claim.lockFolder / claim.lockName)
                             .c_str());
        else
            std::fprintf(stderr,
                         "quorlane: %s is already running for the configuration in %s, but it does not answer at %s "
                         "(%s)\n",
                         name.c_str(), claim.configFolder.c_str(), socket.c_str(), sent.error().c_str());
        return 1;
    }
    // One reply per URL: "ok", or "refused" and why.
    std::string_view reply = *sent;
    while (!reply.empty()) {
        const std::size_t end = reply.find('\n');
        const std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view{} : reply.substr(end + 1);
        if (!line.starts_with("refused ")) continue;
        std::fprintf(stderr, "quorlane: %.*s\n", static_cast<int>(line.size() - 8), line.data() + 8);
        refused = true;
    }
    if (urls.empty()) std::fprintf(stderr, "quorlane: %s is already running\n", name.c_str());
    return refused ? 1 : 0;
}

}  // namespace quorlane::SingleInstance
