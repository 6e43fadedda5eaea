#pragma once

#include "platform/x11/Watcher.hpp"
#include <xcb/xcb.h>
#include <X11/extensions/XInput2.h>
#include <xkbcommon/xkbcommon-x11.h>
