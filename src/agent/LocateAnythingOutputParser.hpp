#pragma once

#include <string_view>
#include <vector>

#include "agent/LocateAnythingDetection.hpp"

namespace quorlane {

// Reads the grounding model's tagged answer: a label in <ref>...</ref> followed by four numbers
// in <box>...</box>. Never fails; text it cannot use gives fewer detections. Boxes are taken as
// written (neither scaled nor clamped), corners in either order.
namespace LocateAnythingOutputParser {

// The detections in the order of their boxes.
std::vector<LocateAnythingDetection> parse(std::string_view text);

}  // namespace LocateAnythingOutputParser

}  // namespace quorlane
