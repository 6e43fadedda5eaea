#pragma once

#include <string_view>

namespace quorlane {

// Linux keeps 15 bytes of a thread name: names are "q.<area>", longer ones are cut.
void setCurrentThreadName(std::string_view name);

}  // namespace quorlane
