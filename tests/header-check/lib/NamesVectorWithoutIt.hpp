#pragma once

#include <string>

// libstdc++'s <string> happens to bring std::vector along; another library need not.
namespace fixture {
inline std::vector<std::string> words() { return {}; }
}  // namespace fixture
