#include "app/shell/LaunchFolders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/url/ControlChannel.hpp"
#include "base/AbandonableCall.hpp"
#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"
#include "base/Log.hpp"
#include "base/XdgDirectories.hpp"

namespace quorlane {

namespace {

namespace fs = std::filesystem;

// A listing goes to the file system itself (a stat may be answered from the kernel's cache): the
// folder answers when its first entry, or why there is none (missing, refused), comes back.
void listFirstEntry(const fs::path& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    if (DIR* listing = ::fdopendir(::dup(fd.get()))) {
        (void)::readdir(listing);
        ::closedir(listing);
    }
}

bool folderAnswersWithin(const fs::path& folder, std::chrono::milliseconds limit) {
    const auto answered = AbandonableCall::within(
        limit,
        [folder] {
            listFirstEntry(folder);
            return true;
        },
        "q.launch-look");
    return answered.has_value();
}

std::optional<fs::path> cacheHome() {
    if (const char* set = std::getenv("XDG_CACHE_HOME"); set && fs::path(set).is_absolute()) return fs::path(set);
    if (const auto home = XdgDirectories::home()) return *home / ".cache";
    return std::nullopt;
}

// A folder of ours under the runtime folder, made private; none when it cannot be made.
std::optional<fs::path> privateFolderIn(const fs::path& runtimeFolder, const std::string& name) {
    const auto folder = runtimeFolder / name;
    if (!ensurePrivateFolder(folder)) return std::nullopt;
    return folder;
}

}  // namespace

LaunchFolders LaunchFolders::look(const fs::path& configFolder, std::chrono::milliseconds limit) {
    LaunchFolders folders;
    folders.configuration_ = {"configuration folder", configFolder, true};
    if (const auto state = XdgDirectories::programStateFolder()) folders.state_ = {"state folder", *state, true};
    if (const auto cache = cacheHome()) folders.cache_ = {"cache folder", *cache, true};
    for (Folder* folder : {&folders.configuration_, &folders.state_, &folders.cache_}) {
        if (folder->path.empty()) continue;
        folder->answers = folderAnswersWithin(folder->path, limit);
        if (!folder->answers) Log::app().warn("the {} {} does not answer", folder->name, folder->path.string());
    }
    // Made only when a folder needs its stand-in: a launch that refuses leaves nothing behind.
    if (!folders.configuration_.answers || !folders.state_.answers || !folders.cache_.answers)
        if (auto runtime = ControlChannel::runtimeFolder()) folders.runtimeFolder_ = *runtime;
    return folders;
}

void LaunchFolders::standInForStalledHomes() {
    if (!runtimeFolder_) return;
    if (!cache_.answers) {
        cacheStandIn_ = privateFolderIn(*runtimeFolder_, "cache");
        if (cacheStandIn_) ::setenv("XDG_CACHE_HOME", cacheStandIn_->c_str(), 1);
    }
    if (!state_.answers) {
        // The state home whose program folder is the runtime folder itself: what is held for the
        // person is kept where the next launch also looks for it.
        const char* runtimeHome = std::getenv("XDG_RUNTIME_DIR");
        if (runtimeHome && fs::path(runtimeHome).is_absolute() && fs::path(runtimeHome) / "quorlane" == *runtimeFolder_)
            stateStandIn_ = fs::path(runtimeHome);
        else if (const auto made = privateFolderIn(*runtimeFolder_, "state"))
            stateStandIn_ = *made;
        if (stateStandIn_) ::setenv("XDG_STATE_HOME", stateStandIn_->c_str(), 1);
    }
}

std::optional<fs::path> LaunchFolders::configurationStandIn() const {
    if (configuration_.answers || !runtimeFolder_) return std::nullopt;
    const auto folder = *runtimeFolder_ / "configuration-stand-in";
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ensurePrivateFolder(folder)) return std::nullopt;
    // The welcome is no answer to a folder that does not answer: the person may have seen it.
    std::ofstream(folder / "preferences.json") << R"({"com.kezo.quorlane.hasOnboarded": true})";
    return folder / "config.json";
}

bool LaunchFolders::configurationAnswersAgain() {
    if (configuration_.answers || lookAgain_->answered) return true;
    if (lookAgain_->inFlight.exchange(true)) return false;
    (void)AbandonableCall::within(
        std::chrono::milliseconds::zero(),
        [folder = configuration_.path, look = lookAgain_] {
            listFirstEntry(folder);
            look->answered = true;
            look->inFlight = false;
            return true;
        },
        "q.launch-look");
    return lookAgain_->answered;
}

std::string LaunchFolders::configurationBackNotice() const {
    return "The " + configuration_.name + " (" + configuration_.path.string() +
           ") answers again; quit Quorlane and start it again to use your settings.";
}

std::vector<std::string> LaunchFolders::notices() const {
    std::vector<std::string> out;
    const auto opening = [](const Folder& folder) { return "The " + folder.name + " (" + folder.path.string() + ") does not answer; "; };
    if (!configuration_.answers)
        out.push_back(opening(configuration_) +
                      "Quorlane runs on its default settings for now, writes nothing there and keeps no change made "
                      "meanwhile. Start Quorlane again once the folder answers to use your settings.");
    if (!state_.answers)
        out.push_back(opening(state_) + "until Quorlane is started again, what it keeps for you goes to " +
                      (stateStandIn_ ? (*stateStandIn_ / "quorlane").string() : std::string("no folder")) +
                      ", which a logout clears.");
    if (!cache_.answers)
        out.push_back(opening(cache_) + "until Quorlane is started again, its caches go to " +
                      (cacheStandIn_ ? cacheStandIn_->string() : std::string("no folder")) + ".");
    return out;
}

}  // namespace quorlane
