#pragma once

#include <optional>
#include <string>

#include "base/PngCodec.hpp"

namespace quorlane::e2e {

// The whole screen of the private desktop as the X server has it.
std::optional<RgbaImage> screenshot();

// The whole screen of the private desktop as a PNG in the build tree's artifacts/<name>; false
// when no picture could be taken or written.
bool keepScreenshot(const std::string& name);

}  // namespace quorlane::e2e
