/*
 * Either sign is enough, even when the two disagree.
 */
#include "appmodel/DesktopSession.hpp"

namespace quorlane {

bool isWaylandSession(std::string_view sessionType, std::string_view waylandDisplay) {
    return sessionType == "wayland" || !waylandDisplay.empty();
}

}  // namespace quorlane
