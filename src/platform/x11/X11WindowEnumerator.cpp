/*
 * Builds the window search's list by asking the X server afresh on each call: it reads the
 * stacking list, walks it from the top and gathers one WindowInfo for each ordinary client. The
 * mutex covers the whole call, since the connection is opened on first use and then kept for later
 * calls. Application identities are refreshed once before the walk, and look-ups are remembered
 * only for that walk.
 */
#include "platform/x11/X11WindowEnumerator.hpp"

#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include "base/Log.hpp"
#include "base/Text.hpp"

#include "platform/x11/X11Connection.hpp"

namespace quorlane {

namespace {

// What a window without WM_CLASS is called: its process's name.
std::string processName(std::int32_t pid) {
    // Also the fallback when WM_CLASS resolves to no identity. A process that has gone leaves the
    // stream unopened and the name empty; getline drops the newline that ends comm.
    if (pid <= 0) return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return Text::sanitizeUtf8(name);
}

}  // namespace

X11WindowEnumerator::X11WindowEnumerator(std::string displayName,
                                         std::shared_ptr<ApplicationIdentityResolver> identities)
    : displayName_(std::move(displayName)), identities_(std::move(identities)) {}

// Defined here, where X11Connection is a complete type, because the unique_ptr has to delete it.
X11WindowEnumerator::~X11WindowEnumerator() = default;

std::vector<WindowInfo> X11WindowEnumerator::windows() {
    std::lock_guard lock(mutex_);
    static spdlog::logger& log = Log::category("windowsearch.enumerator");
    if (!connection_ || connection_->isLost()) connection_ = X11Connection::open(displayName_);
    if (!connection_) {
        log.error("_NET_CLIENT_LIST_STACKING returned nil");
        return {};
    }
    X11Connection& c = *connection_;
    const auto stacking = c.windows(c.root(), "_NET_CLIENT_LIST_STACKING");
    if (!stacking) {
        log.error("_NET_CLIENT_LIST_STACKING returned nil");
        return {};
    }
    if (identities_) identities_->refreshIfChanged();
    const long currentDesktop = c.cardinal(c.root(), "_NET_CURRENT_DESKTOP").value_or(0);
    // Keyed by the WM_CLASS pair. A failed resolution is stored as nullopt too, so ten windows of
    // one unknown application cost a single resolve().
    std::map<std::pair<std::string, std::string>, std::optional<ApplicationIdentity>> identityCache;

    std::vector<WindowInfo> list;
    list.reserve(stacking->size());
    // The stacking list runs bottom to top.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
        const ::Window client = *it;
        if (c.isDesktopOrDock(client)) continue;
        const auto frame = c.outerFrame(client);
        if (!frame) continue;  // gone since the list was read
        WindowInfo info;
        info.windowID = static_cast<std::uint32_t>(client);
        info.pid = static_cast<std::int32_t>(c.cardinal(client, "_NET_WM_PID").value_or(0));
        if (const auto names = c.wmClass(client)) {
            auto cached = identityCache.find(*names);
            if (cached == identityCache.end())
                cached = identityCache
                             .emplace(*names, identities_ ? identities_->resolve(names->first, names->second)
                                                          : std::optional<ApplicationIdentity>{})
                             .first;
            if (cached->second) {
                info.bundleID = cached->second->bundleID;
                info.appName = cached->second->name;
            }
        }
        if (info.appName.empty()) info.appName = processName(info.pid);
        info.title = c.title(client);
        info.frame = *frame;
        info.isMinimized = c.hasState(client, "_NET_WM_STATE_HIDDEN");
        // A window that names no desktop counts as being on the current one.
        const long desktop = c.cardinal(client, "_NET_WM_DESKTOP").value_or(currentDesktop);
        // EWMH marks a window shown on all desktops with 0xFFFFFFFF; read into a long that can
        // appear as 4294967295 or as -1, so both are accepted.
        const bool onThisDesktop = desktop == currentDesktop || desktop == 0xFFFFFFFFL || desktop == -1;
        info.isOnScreen = !info.isMinimized && onThisDesktop && c.isViewable(client);
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace quorlane
