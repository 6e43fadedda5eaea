#pragma once

#include <string>

#include "base/JsonFwd.hpp"

class QMenu;

namespace quorlane {

// The menu as it is rendered right now, as JSON: one object per item with its title, whether it
// is a separator, checkable, checked, enabled and visible, its tooltip where it has one of its own, its place on the screen ("screen": x, y,
// width, height) while its menu shows, and the items of its submenu. The
// end-to-end tests read the tray menu through this, and it helps when reporting a problem.
namespace MenuSnapshot {

nlohmann::json capture(const QMenu& menu);

}  // namespace MenuSnapshot

}  // namespace quorlane
