#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace quorlane {

// Mixes one more value into a hash seed (the boost recipe with a 64-bit constant).
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashValue(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

// An optional feeds a presence flag and then its value, so "absent" and "present with the
// value's zero hash" differ.
template <class T>
void hashValue(std::size_t& seed, const std::optional<T>& value) {
    hashCombine(seed, value.has_value() ? 1 : 0);
    if (value) hashValue(seed, *value);
}

// Equal doubles hash alike: -0.0 and 0.0 both hash as zero.
inline std::size_t hashDouble(double value) {
    return value == 0 ? 0 : std::hash<double>{}(value);
}

}  // namespace quorlane
