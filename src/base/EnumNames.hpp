#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quorlane {

// Persisted enumerations map to their case names. Specialise EnumNames<E> with
// `static constexpr std::array<std::pair<E, std::string_view>, N> entries` in case order.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = requires { EnumNames<E>::entries; };

template <NamedEnum E>
constexpr std::string_view enumName(E value) {
    for (const auto& [e, name] : EnumNames<E>::entries)
        if (e == value) return name;
    return {};
}

template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
    for (const auto& [e, n] : EnumNames<E>::entries)
        if (n == name) return e;
    return std::nullopt;
}

template <NamedEnum E>
constexpr auto allCases() {
    std::array<E, EnumNames<E>::entries.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = EnumNames<E>::entries[i].first;
    return cases;
}

}  // namespace quorlane
