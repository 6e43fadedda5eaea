/*
 * Turns a byte count into short text by repeated division by 1024.
 */
#include "kit/features/ModelStorage.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace quorlane {

std::string ModelStorage::humanSize(std::int64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr std::array<std::string_view, 4> units{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1572864 bytes start as 1536 KB and divide once more to "1.5 MB"; the unit test keeps the
    // index inside the array.
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace quorlane
