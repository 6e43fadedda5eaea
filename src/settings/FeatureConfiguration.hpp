#pragma once

#include <concepts>

namespace quorlane {

// What every per-feature settings section offers: an on/off switch, a default and a total
// validation.
template <class T>
concept FeatureConfiguration = requires(T value, const T& constValue) {
    { value.enabled } -> std::same_as<bool&>;
    { T::defaultValue() } -> std::same_as<const T&>;
    { constValue.validated() } -> std::same_as<T>;
};

}  // namespace quorlane
