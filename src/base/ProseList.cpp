/*
 * Joins strings with commas and a final " and "; an empty list gives an empty string.
 */
#include "base/ProseList.hpp"

namespace quorlane {

std::string listedInProse(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

}  // namespace quorlane
