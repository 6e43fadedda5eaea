#pragma once

// The meter's interface lives with the dictation core, where the platform layer realises it.
#include "dictation/SystemAudioActivityMetering.hpp"
