#pragma once

#include <string>
#include <vector>

namespace quorlane {

// The items as a sentence lists them: "a", "a and b", "a, b and c".
std::string listedInProse(const std::vector<std::string>& items);

}  // namespace quorlane
