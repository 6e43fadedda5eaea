#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>
