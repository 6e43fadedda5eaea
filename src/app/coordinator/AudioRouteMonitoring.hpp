#pragma once

// The route monitor's interface lives with the dictation core, where the platform layer realises it.
#include "dictation/AudioRouteMonitoring.hpp"
