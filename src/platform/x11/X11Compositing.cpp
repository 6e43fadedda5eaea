/*
 * Looks up the owner of the default screen's compositing selection, through one cached connection
 * per display name that the mutex guards.
 */
#include "platform/x11/X11Compositing.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/x11/X11Connection.hpp"

namespace quorlane {

bool x11CompositingManagerRunning(const std::string& displayName) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<X11Connection>> connections;
    std::lock_guard lock(mutex);
    auto& connection = connections[displayName];
    // A failed open leaves a null entry, so the next call tries again, as after a lost server.
    if (!connection || connection->isLost()) connection = X11Connection::open(displayName);
    if (!connection) return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(connection->display()));
    return XGetSelectionOwner(connection->display(), connection->atom(selection.c_str())) != 0;
}

}  // namespace quorlane
