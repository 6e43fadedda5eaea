#pragma once

#include <cstdint>
#include <string>

namespace quorlane {

// The models directory and the byte counts shown for it.
namespace ModelStorage {

// "0 B" ... "1023 B" (negative counts too), then one decimal and the unit: "1.5 KB", "1.0 MB",
// up to "TB", which is never divided further ("2048.0 TB").
std::string humanSize(std::int64_t bytes);

}  // namespace ModelStorage

}  // namespace quorlane
